/*
 * Compares paths by file identity and wraps the C stream of a file being written. An identity
 * joins a normalised path with the device and inode that stat reports, and sameFile accepts a
 * match on either. A writer constructs an OutputFile, writes through get() and ends with close(),
 * which reports failures; the destructor just releases a stream still open.
 */
#include "data/output_file.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "app/error.hpp"

namespace telvo {

std::string normalPath(const std::string& path) {
    std::error_code failure;
    const std::filesystem::path absolute = std::filesystem::absolute(path, failure);
    if (failure) return path;
    // Made absolute first: a relative path none of whose parts exists would
    // keep its relative form, so that "a.dat" and "./a.dat" would differ
    // until the file is written.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, failure);
    return failure ? absolute.lexically_normal().string() : canonical.string();
}

namespace {

void addStatus(const std::string& path, FileIdentity& identity) {
    struct stat status;
    // stat follows links, so a link gets its target's numbers. On failure exists stays false and
    // only the path can match.
    if (::stat(path.c_str(), &status) == 0) {
        identity.exists = true;
        identity.device = static_cast<std::uint64_t>(status.st_dev);
        identity.inode = static_cast<std::uint64_t>(status.st_ino);
    }
}

}  // namespace

FileIdentity fileIdentity(const std::string& path) {
    FileIdentity identity;
    identity.path = normalPath(path);
    addStatus(path, identity);
    return identity;
}

FileIdentity fileIdentity(const std::string& path, std::unordered_map<std::string, std::string>& folders) {
    const std::filesystem::path given(path);
    const std::filesystem::path name = given.filename();
    // Such a last part cannot simply be appended to a resolved folder: "a/.." would keep its dots.
    // The whole path is resolved instead.
    if (name.empty() || name == "." || name == "..") return fileIdentity(path);
    std::string folder = given.parent_path().string();
    if (folder.empty()) folder = ".";
    auto found = folders.find(folder);
    // The key is the folder as written, so "out" and "./out" take two entries with equal values.
    // Entries are not refreshed if the current folder or a link changes.
    if (found == folders.end()) found = folders.emplace(folder, normalPath(folder)).first;
    FileIdentity identity;
    identity.path = (std::filesystem::path(found->second) / name).string();
    addStatus(path, identity);
    return identity;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    if (a.path == b.path) return true;
    // Without the exists tests, two absent files would match on their default zeros.
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

bool sameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    return sameFile(fileIdentity(a), fileIdentity(b));
}

std::string absolutePath(const std::string& path) {
    std::error_code failure;
    const std::filesystem::path absolute = std::filesystem::absolute(path, failure);
    return failure ? path : absolute.string();
}

OutputFile::OutputFile(const std::string& path, const std::string& openFailure)
    : path_(path), file_(std::fopen(path.c_str(), "w")) {
    if (file_ == nullptr) throw telvo::error(openFailure);
    // The 65536-byte buffer has to be set before any other operation on the stream.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
}

OutputFile::OutputFile(const std::string& path)
    : OutputFile(path, "ERROR: File \"" + path +
                           "\" cannot be created.\n       Please check that the file path is correct in SAVE "
                           "command.") {}

OutputFile::~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
}

void OutputFile::close() {
    // All three results are collected before throwing, so the stream is closed even after a failed
    // flush. ferror also catches earlier write errors and must precede fclose, which ends the
    // stream's life.
    const bool flushFailed = std::fflush(file_) != 0;
    const bool failed = std::ferror(file_) != 0;
    const bool closeFailed = std::fclose(file_) != 0;
    // Cleared before the throw so that the destructor does not close the stream a second time.
    file_ = nullptr;
    if (flushFailed || failed || closeFailed)
        throw telvo::error("ERROR: File \"" + path_ +
                           "\" could not be written completely.\n       Please check that the disk has room "
                           "and the path is writable.");
}

}  // namespace telvo
