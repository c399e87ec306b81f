#include "data/output_file.hpp"

#include <filesystem>
#include <system_error>

#include "app/error.hpp"

namespace telvo {

bool sameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code failA, failB;
    const std::filesystem::path canonicalA = std::filesystem::weakly_canonical(a, failA);
    const std::filesystem::path canonicalB = std::filesystem::weakly_canonical(b, failB);
    if (!failA && !failB && canonicalA == canonicalB) return true;
    std::error_code failure;
    return std::filesystem::equivalent(a, b, failure) && !failure;
}

std::string absolutePath(const std::string& path) {
    std::error_code failure;
    const std::filesystem::path absolute = std::filesystem::absolute(path, failure);
    return failure ? path : absolute.string();
}

OutputFile::OutputFile(const std::string& path, const std::string& openFailure)
    : path_(path), file_(std::fopen(path.c_str(), "w")) {
    if (file_ == nullptr) throw telvo::error(openFailure);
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
    const bool flushFailed = std::fflush(file_) != 0;
    const bool failed = std::ferror(file_) != 0;
    const bool closeFailed = std::fclose(file_) != 0;
    file_ = nullptr;
    if (flushFailed || failed || closeFailed)
        throw telvo::error("ERROR: File \"" + path_ +
                           "\" could not be written completely.\n       Please check that the disk has room "
                           "and the path is writable.");
}

}  // namespace telvo
