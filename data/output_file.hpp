#pragma once
// The C stream of one file that a run writes (a saved matrix, the label file,
// the starting values). Every writer opens and closes through it, so that no
// saved file can fail to open, fill or close without the user being told.

#include <cstdio>
#include <string>

namespace telvo {

// Whether two paths name one file: the same path once made absolute, with
// links, "." and ".." resolved (the file need not exist yet), or two names of
// one existing file.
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
