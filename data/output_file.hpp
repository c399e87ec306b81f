#pragma once
// The C stream of one file that a run writes (a saved matrix, the label file,
// the starting values). Every writer opens and closes through it, so that no
// saved file can fail to open, fill or close without the user being told.

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>

namespace telvo {

// The path made absolute, with links, "." and ".." resolved in the part that
// exists and the rest normalised: one spelling for one file whether it exists
// yet or not.
std::string normalPath(const std::string& path);

// What tells one file from another when many paths are compared: the normal
// path and, for a file that exists, its device and inode (a hard link or a
// link to it has the same).
struct FileIdentity {
    std::string path;
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};
FileIdentity fileIdentity(const std::string& path);
// The same, with the folder's normal path taken from (or added to) folders, so
// that many files of one folder resolve it once. A link that is the file
// itself is not resolved in the path; its device and inode are the target's.
FileIdentity fileIdentity(const std::string& path, std::unordered_map<std::string, std::string>& folders);
bool sameFile(const FileIdentity& a, const FileIdentity& b);

// Whether two paths name one file: the same normal path, or two names of one
// existing file.
bool sameFile(const std::string& a, const std::string& b);

// The path made absolute against the current folder; the path itself when
// that fails.
std::string absolutePath(const std::string& path);

class OutputFile {
public:
    // Opens path for writing, emptying it. openFailure is the user message
    // thrown (as telvo::error) when the file cannot be created.
    OutputFile(const std::string& path, const std::string& openFailure);
    // Opens with the SAVE command's message for a file that cannot be created.
    explicit OutputFile(const std::string& path);
    // Closes a file that close() was not called for (an exception on the way);
    // errors are not reported then, the exception in flight is.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* get() const { return file_; }

    // Flushes and closes the file and throws telvo::error when any write, the
    // flush or the close failed (a full disk, a device that takes nothing), so
    // that a partial file never passes for a saved one.
    void close();

private:
    std::string path_;
    std::FILE* file_;
};

}  // namespace telvo
