// Runs the telvo program on one end-to-end case folder and compares its
// standard output, standard error, exit status and written files with the
// expected ones. The form of a case folder and of its expected texts is
// described in tests/e2e/README.md.
//
// Usage: telvo_e2e <telvo program> <case folder> <work folder>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Files of the case folder that describe the case rather than belong to the run.
const char* const harnessFiles[] = {"args", "stdin", "stdout", "stderr", "status", "expected", "slow"};

bool isHarnessFile(const fs::path& name) {
    for (const char* h : harnessFiles) {
        if (name == h) return true;
    }
    return false;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The pieces of the text between newlines; a text that ends with a newline has
// an empty last piece, so a missing or extra final newline is a difference.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type from = 0;
    while (true) {
        const auto nl = text.find('\n', from);
        lines.push_back(text.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
        if (nl == std::string::npos) break;
        from = nl + 1;
    }
    return lines;
}

// The fields of a tolerance line: the words between blanks or commas, so that
// a comma-separated saved table compares cell by cell.
std::vector<std::string> fields(std::string line) {
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string f;
    while (in >> f) out.push_back(f);
    return out;
}

bool readNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

// Whether the actual line matches the expected one read as "@~TOL text".
bool matchesWithin(const std::string& directive, const std::string& actual, std::string& why) {
    const auto blank = directive.find(' ');
    double tolerance = 0;
    if (blank == std::string::npos || !readNumber(directive.substr(2, blank - 2), tolerance)) {
        why = "malformed tolerance line in the expected text";
        return false;
    }
    const auto expectedFields = fields(directive.substr(blank + 1));
    const auto actualFields = fields(actual);
    if (expectedFields.size() != actualFields.size()) {
        why = "different number of fields";
        return false;
    }
    for (std::size_t i = 0; i < expectedFields.size(); ++i) {
        // "*" stands for any one field (an effective sample size, a test
        // statistic: numbers that no Monte Carlo tolerance bounds).
        if (expectedFields[i] == "*") continue;
        double e = 0, a = 0;
        if (readNumber(expectedFields[i], e) && readNumber(actualFields[i], a)) {
            const bool same = (std::isnan(e) && std::isnan(a)) || e == a || std::fabs(e - a) <= tolerance;
            if (!same) {
                why = "field " + std::to_string(i + 1) + " differs by more than the tolerance";
                return false;
            }
        } else if (expectedFields[i] != actualFields[i]) {
            why = "field " + std::to_string(i + 1) + " differs";
            return false;
        }
    }
    return true;
}

// Compares an actual text with its expected form; prints the first difference.
bool compareText(const std::string& what, const std::string& expectedText, const std::string& actualText) {
    const auto expected = splitLines(expectedText);
    const auto actual = splitLines(actualText);
    std::size_t a = 0;
    for (std::size_t e = 0; e < expected.size(); ++e, ++a) {
        const std::string& line = expected[e];
        if (line == "@rest") return true;
        if (a >= actual.size()) {
            std::cerr << what << ": output ends before expected line " << e + 1 << ": [" << line << "]\n";
            return false;
        }
        std::string why;
        bool same;
        if (line == "@skip") {
            same = true;
        } else if (line.rfind("@@", 0) == 0) {
            same = actual[a] == line.substr(1);
        } else if (line.rfind("@~", 0) == 0) {
            same = matchesWithin(line, actual[a], why);
        } else {
            same = actual[a] == line;
        }
        if (!same) {
            std::cerr << what << ": line " << a + 1 << " differs" << (why.empty() ? "" : " (" + why + ")")
                      << "\n  expected: [" << line << "]\n  actual:   [" << actual[a] << "]\n";
            return false;
        }
    }
    if (a < actual.size()) {
        std::cerr << what << ": unexpected output from line " << a + 1 << ": [" << actual[a] << "]\n";
        return false;
    }
    return true;
}

std::vector<std::string> readArgs(const fs::path& file) {
    std::vector<std::string> args;
    if (!fs::exists(file)) return args;
    args = splitLines(readFile(file));
    // The newline that ends the last argument opens no further one.
    if (!args.empty() && args.back().empty()) args.pop_back();
    return args;
}

// Runs the program in the work folder; returns its exit status, or -1 when it
// did not exit normally.
int runProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& work,
               const fs::path& input, const fs::path& out, const fs::path& err) {
    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return -1;
    }
    if (pid == 0) {
        const int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 ||
            chdir(work.c_str()) != 0) {
            _exit(127);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFSIGNALED(status)) {
        std::cerr << "the program was ended by signal " << WTERMSIG(status) << "\n";
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::cerr << "usage: telvo_e2e <telvo program> <case folder> <work folder>\n";
        return 2;
    }
    const std::string program = fs::absolute(argv[1]).string();
    const fs::path caseDir = fs::absolute(argv[2]);
    const fs::path work = fs::absolute(argv[3]);
    const fs::path capture = work.string() + ".captured";

    if (!fs::exists(caseDir / "stdout") || !fs::exists(caseDir / "status")) {
        std::cerr << caseDir << ": a case needs the files stdout and status\n";
        return 2;
    }

    // A fresh copy of the case's own files, so that every run starts alike and
    // the written files land outside the source tree.
    fs::remove_all(work);
    fs::remove_all(capture);
    fs::create_directories(work);
    fs::create_directories(capture);
    for (const auto& entry : fs::directory_iterator(caseDir)) {
        if (isHarnessFile(entry.path().filename())) continue;
        fs::copy(entry.path(), work / entry.path().filename(), fs::copy_options::recursive);
    }

    const fs::path input = fs::exists(caseDir / "stdin") ? caseDir / "stdin" : fs::path();
    const int status = runProgram(program, readArgs(caseDir / "args"), work, input, capture / "stdout",
                                  capture / "stderr");

    bool ok = true;
    const std::string actualOut = readFile(capture / "stdout");
    const std::string actualErr = readFile(capture / "stderr");

    const std::string statusText = readFile(caseDir / "status");
    const int expectedStatus = std::atoi(statusText.c_str());
    if (status != expectedStatus) {
        std::cerr << "exit status " << status << ", expected " << expectedStatus << "\n";
        ok = false;
    }
    ok = compareText("stdout", readFile(caseDir / "stdout"), actualOut) && ok;
    const std::string expectedErr = fs::exists(caseDir / "stderr") ? readFile(caseDir / "stderr") : "";
    ok = compareText("stderr", expectedErr, actualErr) && ok;

    if (fs::exists(caseDir / "expected")) {
        for (const auto& entry : fs::recursive_directory_iterator(caseDir / "expected")) {
            if (!entry.is_regular_file()) continue;
            const fs::path relative = fs::relative(entry.path(), caseDir / "expected");
            const fs::path written = work / relative;
            if (!fs::exists(written)) {
                std::cerr << "file " << relative << " was not written\n";
                ok = false;
                continue;
            }
            ok = compareText("file " + relative.string(), readFile(entry.path()), readFile(written)) && ok;
        }
    }

    if (!ok) {
        std::cerr << "\n---- standard output of the run ----\n" << actualOut;
        if (!actualErr.empty()) std::cerr << "\n---- standard error of the run ----\n" << actualErr;
        return 1;
    }
    return 0;
}
