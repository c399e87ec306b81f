#include "app/application.hpp"

#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>

#include "app/error.hpp"
#include "app/input_file.hpp"
#include "app/warning.hpp"
#include "chains/summary.hpp"
#include "data/parsing.hpp"
#include "data/variable_list.hpp"
#include "model/model_list.hpp"
#include "model/waldtest.hpp"
#include "expr/error.hpp"
#include "sem/error_tuning.hpp"

FILE* Application::fp = stdout;
bool Application::print_iterations = true;
std::string Application::traceplotPath;
bool Application::print_debug = false;

namespace {

const char* const dashes = "---------------------------------------------------------------------------";
constexpr int bannerWidth = 75;

// Writes text centred in the banner width after a newline.
void printCentred(FILE* f, const char* text) {
    const int pad = (bannerWidth - static_cast<int>(std::strlen(text))) / 2;
    std::fprintf(f, "\n%*s%s", pad > 0 ? pad : 0, "", text);
}

// An option whose value replaces an input-file setting: it warns, then stores.
struct OverrideRow {
    std::vector<const char*> names;
    std::string* target;
    const char* warning;
};

std::uint32_t readUnsigned(const std::string& value, const char* message) {
    try {
        return telvo::toUint(value.data(), value.data() + value.size());
    } catch (const telvo::error&) {
        throw telvo::error(message);
    }
}

}  // namespace

Application::Application(int argc, char* argv[]) {
    // Rows 2 to 11 and 13, in table order after -o/--outfile; names ignore case.
    const std::vector<OverrideRow> pathRows = {
        {{"--stacked"}, &InputFile::impPathStacked, "WARNING: Overriding 'stacked' in SAVE command in input."},
        {{"--stacked0"}, &InputFile::impPathStacked0, "WARNING: Overriding 'stacked0' in SAVE command in input."},
        {{"--dataset"}, &InputFile::impPathDataSet, "WARNING: Overriding 'dataset' in SAVE command in input."},
        {{"--separate"}, &InputFile::impPathSeparate, "WARNING: Overriding 'separate' in SAVE command in input."},
        {{"--iterations"}, &InputFile::iterationsPath,
         "WARNING: Overriding 'iterations' in SAVE command in input."},
        {{"--estimates"}, &InputFile::estimatesPath, "WARNING: Overriding 'estimates' in SAVE command in input."},
        {{"--psr"}, &InputFile::psrPath, "WARNING: Overriding 'psr' in SAVE command in input."},
        {{"--burn"}, &InputFile::burnPath, "WARNING: Overriding 'burn' in SAVE command in input."},
        {{"--waldtest"}, &InputFile::waldtestPath, "WARNING: Overriding 'waldtest' in SAVE command in input."},
        {{"--correlations"}, &InputFile::corrsPath,
         "WARNING: Overriding 'correlations' in SAVE command in input."},
    };
    auto is = [](const std::string& name, const char* option) { return boost::iequals(name, option); };

    for (int i = 2; i < argc; i += 2) {
        const std::string name = argv[i];
        // A name given last has no value to read.
        if (i + 1 >= argc) throw telvo::error("ERROR: Invalid command line argument: '" + name + "'");
        const std::string value = argv[i + 1];

        if (is(name, "-o") || is(name, "--outfile")) {
            telvo::warning::buffer.push_back("WARNING: Overriding OUTFILE command in input.");
            // A "*" in the name stands for the imputation number: one file per imputation.
            if (value.find('*') != std::string::npos) {
                InputFile::impPathSeparate = value;
            } else {
                InputFile::impPathStacked = value;
            }
            continue;
        }
        bool matched = false;
        for (const auto& row : pathRows) {
            for (const char* option : row.names) matched = matched || is(name, option);
            if (matched) {
                telvo::warning::buffer.push_back(row.warning);
                *row.target = value;
                break;
            }
        }
        if (matched) continue;

        if (is(name, "-s") || is(name, "--seed")) {
            telvo::warning::buffer.push_back("WARNING: Overriding SEED command in input.");
            // A seed of 2^31 or more is kept as the negative value of the same bits.
            InputFile::globalSeed =
                static_cast<std::int32_t>(readUnsigned(value, "ERROR: SEED is not a positive integer."));
        } else if (is(name, "-d") || is(name, "--data")) {
            telvo::warning::buffer.push_back("WARNING: Overriding DATA command in input.");
            InputFile::dataPath = value;
        } else if (name == "--traceplot") {
            Application::traceplotPath = value;
        } else if (name == "--output") {
            FILE* report = std::fopen(value.c_str(), "w+");
            if (report == nullptr) {
                throw telvo::error("ERROR: Unable to open the output file\n       at " + value);
            }
            closeReport();
            Application::fp = report;
            // The iteration history still goes to standard output, not to the file.
            Application::print_iterations = false;
        } else if (name == "--truncate") {
            telvo::VariableList::truncate =
                readUnsigned(value, "ERROR: Variable Truncation length is not a positive integer.");
        } else if (is(name, "-c") || is(name, "--col")) {
            telvo::Summary::add_column(value);
        } else {
            throw telvo::error("ERROR: Invalid command line argument: '" + name + "'");
        }
    }
}

Application::~Application() { closeReport(); }

void Application::setVersion(const std::string& text) { version = text; }

void Application::closeReport() {
    std::fflush(fp);
    if (fp != stdout) {
        std::fclose(fp);
        fp = stdout;
    }
}

void Application::printBanner() const {
    std::fprintf(fp, "\n%s\n", dashes);
    std::fprintf(fp, "\n                                   Telvo");
    std::fprintf(fp, "\n%*s%s\n", static_cast<int>((bannerWidth - static_cast<int>(version.size())) / 2), "",
                 version.c_str());
    printCentred(fp, "Bayesian Estimation of Multilevel Models");
    printCentred(fp, "with Missing Data and Model-Based Multiple Imputation");
    std::fputs("\n", fp);
    printCentred(fp, "Gibbs and Metropolis-Hastings Sampling");
    printCentred(fp, "Single-Level and Multilevel Regression Models");
    printCentred(fp, "Latent Variables, Ordinal, Nominal and Count Outcomes");
    printCentred(fp, "Imputation by Fully Conditional Specification");
    std::fputs("\n", fp);
    printCentred(fp, "Chains Run in Parallel on Threads");
    std::fputs("\n", fp);
    printCentred(fp, "Release notes: telvo --changelog");
    std::fputs("\n\n", fp);
    std::fprintf(fp, "%s\n\n", dashes);
    std::fflush(fp);
}

int Application::exec(const std::string& path) const {
    printBanner();
    return reportFailures(
        [&] {
            // The input file is read, dispatched and validated by its constructor.
            InputFile input(path);
            // A SIMULATE command without MODEL or FCS only generates, summarises
            // and saves its data set.
            if (!input.simulateStatements.empty() && input.modelStatements.empty() &&
                input.fcsNames.empty()) {
                input.data();
                return;
            }
            input.printOptions();
            run(input);
        },
        stdout, fp);
}

void Application::run(InputFile& input) const {
    arma::mat data = input.data();
    telvo::VariableList variables = input.variableList(data);
    const std::string renamed = variables.truncateNames();
    if (!renamed.empty())
        std::fprintf(fp, "%s\n",
                     ("\n  NOTE: The following variables have been renamed\n        to be " +
                      std::to_string(telvo::VariableList::truncate) + " characters or less.\n" +
                      renamed)
                         .c_str());
    telvo::ModelList models = input.modelList(variables);
    input.update(data, variables, models);
    if (print_debug) {
        std::ostringstream listing;
        listing << models;
        std::printf("%s\n", listing.str().c_str());
        std::fflush(stdout);
    }
    const std::vector<telvo::model::waldtest> waldtests = input.waldtests(variables, models);
    (void)waldtests;
    // The samplers and the chains that run them are the next stage of a run.
    throw telvo::error("ERROR: The analysis stage is not available yet.");
}

int Application::reportFailures(const std::function<void()>& body, FILE* out, FILE* report) {
    // Handlers run from the most specific class to the most general, so a
    // subclass is caught by its own handler before that of its base.
    try {
        body();
        return 0;
    } catch (const telvo::error_debug& e) {
        std::fprintf(out, "DEBUG ERROR: Please contact Telvo Support. Error message:\n");
        std::fprintf(out, "             %s\n", e.what());
    } catch (const telvo::evaluate::error_debug& e) {
        std::fprintf(out, "DEBUG ERROR: Please contact Telvo Support. Error message:\n");
        std::fprintf(out, "             %s\n", e.what());
    } catch (const telvo::error_ess&) {
        std::fprintf(out, "ERROR: The ESS sampler was unable to start.\n");
        std::fprintf(out, "       Change to Metropolis sampling step with:\n");
        std::fprintf(out, "       \"DEBUG: metropolis_sampler;\"\n");
    } catch (const telvo::sem::error_tuning& e) {
        std::fprintf(out, "ERROR: The Metropolis-Hastings sampler was unable to tune.\n");
        std::fprintf(out, "       The first half of the burn-in iterations are used for tuning.\n");
        std::fprintf(out, "       Increase the burn-in iterations and rerun.\n");
        std::fprintf(out, "  Acceptance rate diagnostic information:\n");
        std::fprintf(out, "%s\n", e.what());
    } catch (const telvo::error& e) {
        std::fprintf(out, "%s\n", e.what());
    } catch (const std::runtime_error&) {
        // The linear algebra reports a failed decomposition as a run-time error.
        std::fprintf(out, "ERROR: A matrix is numerically not positive definite.\n");
        std::fprintf(out, "       Either:\n");
        std::fprintf(out, "              (1) Try another seed.\n");
        std::fprintf(out, "              (2) Specify fewer random effects.\n");
        std::fprintf(out, "              (3) Specify fewer variables in model.\n");
    } catch (const std::exception& e) {
        std::fprintf(out, "%s\n", e.what());
    }
    std::fflush(out);
    telvo::warning::buffer.flush(report, true, true);
    std::fflush(report);
    return 1;
}
