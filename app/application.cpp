#include "app/application.hpp"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <memory>
#include <ostream>
#include <new>
#include <stdexcept>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>

#include "app/by_group.hpp"
#include "app/error.hpp"
#include "app/input_file.hpp"
#include "app/setup/names.hpp"
#include "app/warning.hpp"
#include "chains/chain_group.hpp"
#include "chains/chain_info.hpp"
#include "chains/manifest_chain.hpp"
#include "chains/random.hpp"
#include "chains/summary.hpp"
#include "data/output_file.hpp"
#include "data/parsing.hpp"
#include "data/variable_list.hpp"
#include "model/model_list.hpp"
#include "model/waldtest.hpp"
#include "expr/error.hpp"
#include "sem/cluster_coefficients.hpp"
#include "sem/error_tuning.hpp"
#include "sem/mcmc.hpp"
#include "sem/report/simple_slopes.hpp"
#include "sem/report/wald_test.hpp"
#include "manifest/wrapper.hpp"

FILE* Application::fp = stdout;
std::string Application::reportPath;
std::string Application::reportFile;
std::vector<std::string> Application::readFiles;
bool Application::print_iterations = true;
std::string Application::traceplotPath;
bool Application::print_debug = false;

namespace {

// The report held in memory until it may be written to its file, and whether
// the check of the --output path created that file (so that dropping the
// report removes it again).
char* heldReport = nullptr;
std::size_t heldReportSize = 0;
bool reportFileCreated = false;

// Closes the memory stream and frees what it held.
void releaseHeldReport() {
    if (Application::fp != stdout) std::fclose(Application::fp);
    Application::fp = stdout;
    std::free(heldReport);
    heldReport = nullptr;
    heldReportSize = 0;
}

const char* const dashes = "---------------------------------------------------------------------------";
constexpr int bannerWidth = 75;

// Writes text centred in the banner width after a newline.
void printCentred(FILE* f, const char* text) {
    const int pad = (bannerWidth - static_cast<int>(std::strlen(text))) / 2;
    std::fprintf(f, "\n%*s%s", pad > 0 ? pad : 0, "", text);
}

// Where the data grew by the TIMEID grid, the counts of the run are not what
// to lower.
void printMemoryFailure(FILE* out) {
    std::fprintf(out, "ERROR: The run needs more memory than is available.\n");
    if (InputFile::grownData.empty()) {
        std::fprintf(out, "       Please lower ITERATIONS, BURN or CHAINS, or use a smaller data set.\n");
    } else {
        std::fprintf(out, "       %s\n", InputFile::grownData.c_str());
        std::fprintf(out, "       Please check the time values, or use a smaller data set.\n");
    }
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
    // Armadillo writes its own warnings (a singular solve, a matrix that is
    // not symmetric) to standard error. None of them is a message of this
    // program: the set-up refuses the inputs that cause them, and a failed
    // decomposition reaches the report as an error. The stream is silenced
    // before any chain starts.
    static std::ostream silenced(nullptr);
    arma::set_cerr_stream(silenced);
    reportFile.clear();
    InputFile::pathOptions.clear();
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
                // The key is the quoted word of the warning.
                const std::string warning = row.warning;
                const std::size_t open = warning.find('\'');
                InputFile::pathOptions.push_back({warning.substr(open + 1, warning.find('\'', open + 1) - open - 1),
                                                  name, telvo::warning::buffer.size()});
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
            // The file is created if need be but left as it is: the report is
            // held in memory until the input file has been read and every path
            // of the run checked, so that a report path naming the input or the
            // data file cannot empty it.
            // A repeated --output replaces the path held so far: that file is
            // not opened for writing (and is removed again if its probe made it).
            discardReport();
            std::error_code failure;
            const bool existed = std::filesystem::exists(value, failure);
            FILE* probe = std::fopen(value.c_str(), "a");
            if (probe == nullptr) {
                throw telvo::error("ERROR: Unable to open the output file\n       at " + value);
            }
            std::fclose(probe);
            FILE* held = open_memstream(&heldReport, &heldReportSize);
            if (held == nullptr) throw telvo::error("ERROR: Unable to open the output file\n       at " + value);
            Application::fp = held;
            Application::reportPath = telvo::absolutePath(value);
            reportFileCreated = !existed;
            // The iteration history still goes to standard output, not to the file.
            Application::print_iterations = false;
        } else if (name == "--truncate") {
            const char* notPositive = "ERROR: Variable Truncation length is not a positive integer.";
            // A length of 0 would cut every name, the intercept's among them, to nothing.
            telvo::VariableList::truncate = readUnsigned(value, notPositive);
            if (telvo::VariableList::truncate == 0) throw telvo::error(notPositive);
        } else if (is(name, "-c") || is(name, "--col")) {
            telvo::Summary::add_column(value);
        } else {
            throw telvo::error("ERROR: Invalid command line argument: '" + name + "'");
        }
    }
}

Application::~Application() { closeReport(); }

void Application::setVersion(const std::string& text) { version = text; }

void Application::discardReport() {
    if (reportPath.empty()) return;
    releaseHeldReport();
    if (reportFileCreated) std::remove(reportPath.c_str());
    reportPath.clear();
}

void Application::commitReport() {
    if (reportPath.empty()) return;
    const std::string path = reportPath;
    for (const std::string& read : readFiles) {
        if (telvo::sameFile(path, read)) {
            discardReport();
            throw telvo::error("ERROR: The output file (--output) names a file that the run reads.\n"
                               "       The report was not written.");
        }
    }
    std::fflush(fp);
    FILE* report = std::fopen(path.c_str(), "w+");
    if (report == nullptr) {
        discardReport();
        throw telvo::error("ERROR: Unable to open the output file\n       at " + path);
    }
    std::fwrite(heldReport, 1, heldReportSize, report);
    releaseHeldReport();
    reportFile = reportPath;
    reportPath.clear();
    fp = report;
}

bool Application::closeReport() {
    if (!reportPath.empty()) {
        try {
            commitReport();
        } catch (const telvo::error& e) {
            std::fprintf(stdout, "%s\n", e.what());
            return false;
        }
    }
    std::fflush(fp);
    if (fp == stdout) return true;
    const bool failed = std::ferror(fp) != 0;
    const bool closeFailed = std::fclose(fp) != 0;
    fp = stdout;
    if (failed || closeFailed) {
        std::fprintf(stdout,
                     "ERROR: The output file could not be written completely.\n"
                     "       Please check that the disk has room and the path is writable.\n");
        return false;
    }
    return true;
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
    readFiles.push_back(telvo::absolutePath(path));
    if (!reportPath.empty() && telvo::sameFile(reportPath, path)) {
        discardReport();
        std::fprintf(stdout, "ERROR: The output file (--output) names the input file.\n");
        telvo::warning::buffer.flush(fp, true, true);
        return 1;
    }
    printBanner();
    const int status = reportFailures(
        [&] {
            // The input file is read, dispatched and validated by its constructor.
            InputFile input(path);
            // Every path of the run is checked now: the report may go to its file.
            commitReport();
            // A SIMULATE command without MODEL or FCS only generates, summarises
            // and saves its data set.
            if (!input.simulateStatements.empty() && input.modelStatements.empty() &&
                input.fcsNames.empty()) {
                input.data();
                return;
            }
            input.printOptions();
            if (!input.byGroup.empty()) {
                runGroup(input);
            } else {
                run(input);
            }
        },
        stdout, fp);
    // An input file that failed before its paths were checked still leaves
    // its report (the banner and the warnings) in the report file.
    return closeReport() ? status : 1;
}

void Application::buildLatentChains(InputFile& input, const telvo::VariableList& variables,
                                    const telvo::ModelList& models, const arma::mat& data,
                                    const telvo::sem::SimpleList* shared, bool dumpFirst,
                                    chain_group<telvo::sem::Mcmc>& group) {
    const std::vector<chain_info> plans = input.chainInfo();
    const auto C = static_cast<std::int32_t>(plans.size());
    // The outcome priors travel as one pair: the residual prior, then the
    // random-effect prior right after it.
    int priors[2] = {input.residualPrior, input.randomEffectPrior};
    // The stores of every chain, summed as the chains are built, must fit in
    // memory before the chain that would exceed it allocates them.
    double storeBytes = 0.0;
    for (const chain_info& plan : plans) {
        const std::int32_t k = plan.chain_number;
        // Chain k draws from stream k of the run seed (outcome set and predictor
        // models) and holds stream C + k as its second stream, so no two chains
        // of a run share a stream.
        const telvo::Random first(input.seed, k, plan.start_jitter);
        // What no chain writes (the cluster hierarchy, the data as read) the
        // first chain builds and the others share, read only.
        const telvo::sem::Mcmc* firstChain = group.chains.empty() ? nullptr : group.chains.front().sampler.get();
        auto sampler = std::make_shared<telvo::sem::Mcmc>(
            variables, data, telvo::sem::Mcmc::identifierColumns(variables), first, input.predictorPrior,
            input.iccCutoff, firstChain);
        if (dumpFirst && k == 1) {
            std::ostringstream dump;
            dump << *sampler;
            std::printf("%s\n", dump.str().c_str());
            std::fflush(stdout);
        }
        sampler->addOutcomes(variables, models, priors);
        // A jitter of 1 gives the second stream scale 2 and offset 4.
        sampler->secondRng = std::make_shared<telvo::Random>(input.seed, C + k, 1.0);
        if (shared != nullptr) {
            sampler->addSimpleSlopes(*shared);
        } else {
            sampler->addSimpleSlopes(input.simpleSlopes(variables, models));
        }
        const double parameters = static_cast<double>(sampler->getParams().n_elem);
        const double perIteration = static_cast<double>(sampler->simpleEstimates().n_elem) +
                                    static_cast<double>(sampler->getNumberCorrelations());
        storeBytes += 8.0 * (static_cast<double>(plan.burn) * parameters +
                             static_cast<double>(plan.iterations) * (parameters + perIteration));
        chain_detail::requireMemory(storeBytes, plan.burn > plan.iterations ? "BURN and CHAINS" : "ITERATIONS and CHAINS");
        group.chains.emplace_back(sampler, plan);
    }
    if (group.chains.empty()) throw telvo::error_debug("Number of chains is set to zero!");
}

void Application::nameFailure(telvo::error& failure, const chain_group<telvo::sem::Mcmc>& group,
                              const telvo::VariableList& variables, const telvo::ModelList& models,
                              const std::string& groupLabel) {
    // "#DATA(k)" is how a computed term prints the data column k. A column
    // that no variable holds (a latent cluster mean, a lag, a latent
    // variable) takes the name that the MODELS section prints for the model
    // term that holds it (n.2.mean[d]).
    auto termName = [&models](const unsigned long column) {
        for (const telvo::Model& m : models.models)
            for (const auto* terms : {&m.fixed, &m.random, &m.outcomes})
                for (const telvo::model::anyVariable& t : *terms) {
                    if (!t.variable) continue;
                    const std::vector<unsigned> columns = t.indicator();
                    const std::vector<std::string> names = t.names();
                    if (columns.size() != names.size()) continue;
                    for (std::size_t i = 0; i < columns.size(); ++i)
                        if (columns[i] == column) return names[i];
                }
        return std::string();
    };
    std::string& text = failure.msg;
    const std::string named = groupLabel.empty() ? "" : " in GROUP " + groupLabel;
    for (std::size_t at = text.find("#GROUP"); at != std::string::npos; at = text.find("#GROUP", at))
        text.replace(at, 6, named);
    for (std::size_t at = text.find("#DATA("); at != std::string::npos; at = text.find("#DATA(", at + 1)) {
        const std::size_t close = text.find(')', at);
        if (close == std::string::npos) break;
        const std::string digits = text.substr(at + 6, close - at - 6);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const unsigned long column = std::stoul(digits);
        bool found = false;
        for (const auto& v : variables.variables) {
            if (v->columnIndex == column) {
                // The constant column, named "1", is the report's Intercept.
                text.replace(at, close - at + 1,
                             v->kind == telvo::data::type::intercept ? std::string("Intercept") : v->name);
                found = true;
                break;
            }
        }
        if (found) continue;
        const std::string term = termName(column);
        if (!term.empty()) text.replace(at, close - at + 1, term);
    }
    auto* draw = dynamic_cast<error_nonfinite*>(&failure);
    if (draw == nullptr || group.chains.empty()) return;
    // The first draws begin from the start values, so a draw that fails in the
    // first iteration of a model with user start values is put down to them.
    std::string starts;
    if (draw->burnIn && draw->iteration <= 1)
        for (const telvo::Model& m : models.models) {
            std::string terms;
            auto add = [&](const std::string& term, const telvo::model::parameter& p) {
                if (!p.hasStart || !p.isEstimated) return;
                std::ostringstream shown;
                shown << p.startValue;
                terms += (terms.empty() ? "" : ", ") + term + "%" + shown.str();
            };
            // A latent predictor's start value of 1 is the engine's own.
            for (const auto& t : m.fixed)
                if (!t.variable || t.variable->kind != telvo::data::type::latent) add(t.name(), t.param);
            for (const auto& r : m.random) add(r.name() + " (random)", r.param);
            if (!m.residualVariance.isEmpty) add(m.name(), m.residualVariance);
            if (!terms.empty())
                starts += (starts.empty() ? "" : ";\n       ") + terms + " in the model of '" + m.name() + "'";
        }
    // What the data hold decides the advice: the largest absolute observed
    // value of each continuous or count variable.
    const arma::mat& data = group.chains.front().sampler->data;
    std::vector<std::pair<std::string, double>> largest;
    for (const auto& v : variables.variables) {
        if ((v->kind != telvo::data::type::continuous && v->kind != telvo::data::type::count) ||
            v->columnIndex >= data.n_cols)
            continue;
        const arma::vec values = data.col(v->columnIndex);
        const arma::vec observed = values.elem(arma::find_finite(values));
        if (!observed.is_empty()) largest.emplace_back(v->name, arma::abs(observed).max());
    }
    draw->describeData(largest);
    failure.msg = draw->message("#" + std::to_string(draw->parameter + 1), starts);
    // The label file's line of the parameter: "owner" "kind" "label" number "block".
    char* listing = nullptr;
    std::size_t size = 0;
    FILE* f = open_memstream(&listing, &size);
    if (f == nullptr) return;
    try {
        group.chains.front().sampler->printParameterLabelsFile(f, variables, models);
    } catch (...) {
    }
    std::fclose(f);
    std::istringstream lines(std::string(listing, size));
    std::free(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> quoted;
        std::size_t number = 0;
        std::istringstream fields(line);
        std::string field;
        for (std::size_t at = 0; at < line.size();) {
            if (line[at] == '"') {
                const std::size_t end = line.find('"', at + 1);
                if (end == std::string::npos) break;
                quoted.push_back(line.substr(at + 1, end - at - 1));
                at = end + 1;
            } else if (std::isdigit(static_cast<unsigned char>(line[at]))) {
                std::size_t end = at;
                while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
                number = std::stoul(line.substr(at, end - at));
                at = end;
            } else {
                ++at;
            }
        }
        if (quoted.size() >= 3 && number == draw->parameter + 1) {
            failure.msg = draw->message(quoted[0] + ": " + quoted[2], starts);
            return;
        }
    }
}

void Application::printInfo(const chain_group<telvo::sem::Mcmc>& group, const telvo::VariableList& variables,
                            const telvo::ModelList& models) {
    group.printInfo(variables, models);
}

void Application::printLabels(const chain_group<telvo::sem::Mcmc>& group, const telvo::VariableList& variables,
                              const telvo::ModelList& models) {
    group.printLabels(variables, models);
}

void Application::printTune(const chain_group<telvo::sem::Mcmc>& group, const telvo::VariableList& variables,
                            const telvo::ModelList& models, bool condensed) {
    group.printTune(fp, variables, models, condensed);
}

void Application::printConvergence(const chain_group<telvo::sem::Mcmc>& group, bool labelsListed) {
    group.burn().printBurnTable(fp, labelsListed);
}

namespace {

// Per parameter, the lines that follow a convergence warning naming it where
// it belongs to the model of an ordinal or nominal variable (owners names
// it): an empty cell of its table with another predictor, or clusters that
// hold one of its categories only, leave the parameter without a bound in
// the data, and no run length mends that.
std::vector<std::string> separationPointers(const std::vector<std::string>& owners) {
    std::vector<std::string> pointers(owners.size());
    for (std::size_t k = 0; k < owners.size(); ++k) {
        if (owners[k].empty()) continue;
        pointers[k] = "The parameter belongs to the model of the " + owners[k] +
                      ".\n"
                      "         Where a category never occurs beside some value of another\n"
                      "         predictor, or clusters hold one category only, a longer run does\n"
                      "         not help: see \"Separation in the models of categorical\n"
                      "         predictors\" in docs/reference.md.";
    }
    return pointers;
}

template <class Group>
void queueGroupWarnings(const InputFile& input, const Group& group, const std::vector<std::string>& labels,
                        const std::vector<std::string>& owners, const std::string& label) {
    const telvo::Summary post = group.iterations();
    for (auto& text : telvo::convergenceWarnings(group.burn(), post, labels, separationPointers(owners)))
        telvo::warning::buffer.push_back(std::move(text));
    for (auto& text : telvo::overflowWarnings(post, labels)) telvo::warning::buffer.push_back(std::move(text));
    InputFile::save_contents contents;
    contents.burnIterations = group.chains.front().plan.burn;
    contents.correlations = group.chains.front().correlation_store.values.n_rows;
    for (const auto& c : group.chains) contents.accumulatedDataSets += c.imputation_stats.count;
    input.warnEmptySaves(contents, label);
}

}  // namespace

void Application::queueRunWarnings(const InputFile& input, const chain_group<telvo::sem::Mcmc>& group,
                                   const std::vector<std::string>& labels, const std::vector<std::string>& owners,
                                   const std::string& label) {
    queueGroupWarnings(input, group, labels, owners, label);
}

void Application::queueRunWarnings(const InputFile& input, const chain_group<telvo::manifest::wrapper>& group,
                                   const std::vector<std::string>& labels, const std::vector<std::string>& owners,
                                   const std::string& label) {
    queueGroupWarnings(input, group, labels, owners, label);
}

void Application::printResults(const chain_group<telvo::sem::Mcmc>& group, const telvo::VariableList& variables,
                               const telvo::ModelList& models,
                               const std::vector<telvo::model::waldtest>& waldtests) {
    group.print(variables, models, waldtests);
}

void Application::saveLabelFile(const chain_group<telvo::sem::Mcmc>& group, const std::string& path,
                                const telvo::VariableList& variables, const telvo::ModelList& models) {
    group.saveLabelFile(path, variables, models);
}

void Application::saveStarts(const chain_group<telvo::sem::Mcmc>& group, const std::string& path,
                             const telvo::VariableList& variables, const telvo::ModelList& models) {
    group.saveStarts(path, variables, models);
}

std::vector<std::string> Application::dataNames(const chain_group<telvo::sem::Mcmc>& group,
                                                const telvo::VariableList& variables,
                                                const telvo::ModelList& models) {
    if (group.chains.empty()) throw telvo::error_debug("Number of chains is set to zero!");
    const chain<telvo::sem::Mcmc>& first = group.chains.front();
    return first.sampler->dataNames(variables, models, first.plan.save_latent, first.plan.save_predicted,
                                    first.plan.save_residual);
}

void Application::buildManifestChains(InputFile& input, const telvo::VariableList& variables,
                                      const telvo::ModelList& models, const arma::mat& data,
                                      chain_group<telvo::manifest::wrapper>& group) {
    const std::vector<chain_info> plans = input.chainInfo();
    // The payload may set the residual-variance prior to the single-level
    // choice (data without identifiers); the input file keeps that choice.
    std::int32_t priors[2] = {input.residualPrior, input.randomEffectPrior};
    for (const chain_info& plan : plans) {
        const telvo::Random stream(input.seed, plan.chain_number, plan.start_jitter);
        auto payload = std::make_shared<telvo::manifest::wrapper>(
            variables, models, data, stream, static_cast<std::uint32_t>(input.framework), input.mice, input.hev,
            priors, input.iccCutoff);
        group.chains.emplace_back(payload, plan);
    }
    input.residualPrior = priors[0];
    if (group.chains.empty()) throw telvo::error_debug("Number of chains is set to zero!");
    std::vector<std::string> names = variables.variableNames();
    names.resize(std::min<std::size_t>(names.size(), static_cast<std::size_t>(group.chains.front().sampler->constantCol)));
    input.imputationNames = names;
}

void Application::runManifest(InputFile& input, const telvo::VariableList& variables, const telvo::ModelList& models,
                              const std::vector<telvo::model::waldtest>& waldtests,
                              chain_group<telvo::manifest::wrapper>& group, const std::string& groupLabel) {
    // The checks always run before the chains, so a run they refuse leaves
    // no imputation file; only the printing of the data information moves.
    chain_detail::manifestChecks(group, variables);
    if (print_iterations) chain_detail::manifestDataInfo(group, variables);
    group.exec();
    if (input.psr) group.burn().printBurnTable(fp, input.labels);
    if (input.labels) group.printLabels(variables, models);
    if (!print_iterations) chain_detail::manifestDataInfo(group, variables);
    queueRunWarnings(input, group, group.parameterLabels(variables, models),
                     group.categoricalModelOwners(variables, models), groupLabel);
    if (groupLabel.empty()) telvo::warning::buffer.flush(fp, true, true);
    group.print(variables, models, waldtests);
}

void Application::printRenamingNote(const telvo::VariableList& variables, const std::string& listing) {
    if (listing.empty()) return;
    // The saved data sets and the label file carry the short names too, and
    // a script that reads them by the data's names fails.
    std::size_t longest = 0;
    for (const auto& entry : variables.aliases) longest = std::max(longest, entry.first.size());
    std::fprintf(fp, "%s\n",
                 ("\n  NOTE: The following variables have been renamed\n        to be " +
                  std::to_string(telvo::VariableList::truncate) + " characters or less.\n" + listing +
                  "\n        The saved files use these names too: --truncate " + std::to_string(longest) +
                  " keeps them whole.")
                     .c_str());
}

void Application::run(InputFile& input) const {
    arma::mat data = input.data();
    telvo::VariableList variables = input.variableList(data);
    printRenamingNote(variables, variables.truncateNames());
    telvo::ModelList models = input.modelList(data, variables);
    input.update(data, variables, models);
    if (print_debug) {
        std::ostringstream listing;
        listing << models;
        std::printf("%s\n", listing.str().c_str());
        std::fflush(stdout);
    }
    const std::vector<telvo::model::waldtest> waldtests = input.waldtests(variables, models);

    // Frameworks 0 (nomean/noclmean) and 1 (manifest) run the manifest
    // imputation engine.
    if (input.framework != 2) {
        chain_group<telvo::manifest::wrapper> group;
        group.threads = input.processors;
        buildManifestChains(input, variables, models, data, group);
        group.setNominalImpInfo(input.nominalImpInfo(variables));
        group.setMedianImpInfo(input.medianImpInfo(variables));
        runManifest(input, variables, models, waldtests, group, "");
        input.writeData();
        if (input.isWrite("iterations")) input.write(group.iterations(), "iterations");
        if (input.isWrite("estimates")) input.write(group.iterations(), "estimates");
        if (input.isWrite("burn")) input.write(group.burn(), "burn");
        if (input.isWrite("avgimp")) input.writeAvgImp(group.avgImp());
        if (input.isWrite("meanimp")) input.writeMeanImp(group.meanImp());
        if (input.isWrite("varimp")) input.writeVarImp(group.varImp());
        if (input.isWrite("labelfile")) group.saveLabelFile(input.writePath("labelfile"), variables, models);
        if (input.isWrite("starts")) group.saveStarts(input.writePath("starts"), variables, models);
        if (input.isWrite("psr")) group.burn().savePSR(input.writePath("psr"), input.scientific);
        return;
    }

    const telvo::sem::SimpleList simple = input.simpleSlopes(variables, models);
    chain_group<telvo::sem::Mcmc> group;
    group.threads = input.processors;
    try {
        buildLatentChains(input, variables, models, data, &simple, print_debug, group);
    } catch (telvo::error& e) {
        nameFailure(e, group, variables, models);
        throw;
    }

    input.imputationNames = dataNames(group, variables, models);
    group.setNominalImpInfo(input.nominalImpInfo(variables));
    group.setMedianImpInfo(input.medianImpInfo(variables));

    if (print_iterations) printInfo(group, variables, models);
    try {
        group.exec();
    } catch (telvo::sem::error_tuning& e) {
        // A tuning failure leaves the labels and the full acceptance table on
        // the report before the error text, which names the table's rows of
        // the failing steps.
        if (!print_iterations) printInfo(group, variables, models);
        printLabels(group, variables, models);
        printTune(group, variables, models, false);
        e.nameSteps(group.tuningFailureNames(e.failed, variables, models));
        // A step that drifted after its last tuning gets what a longer
        // burn-in cannot give it; for latent cluster means, what changes them.
        std::vector<std::string> advice;
        for (const std::string& owner : group.latentMeanSteps(e.failed, variables))
            advice.push_back(owner.empty() ? std::string()
                                           : telvo::sem::latentMeanAdvice(
                                                 models, variables, group.chains.front().sampler->clusterCount, owner));
        e.explainDrift(advice);
        throw;
    } catch (telvo::error& e) {
        if (!print_iterations) printInfo(group, variables, models);
        nameFailure(e, group, variables, models);
        throw;
    } catch (...) {
        if (!print_iterations) printInfo(group, variables, models);
        throw;
    }

    if (input.psr) printConvergence(group, input.labels);
    if (input.labels) printLabels(group, variables, models);
    if (input.tuneInfo) printTune(group, variables, models, input.tuneSuppress);
    if (!print_iterations) printInfo(group, variables, models);

    queueRunWarnings(input, group, group.parameterLabels(variables, models),
                     group.categoricalModelOwners(variables, models), "");
    telvo::warning::buffer.flush(fp, true, true);
    printResults(group, variables, models, waldtests);
    input.writeData();

    // Each summary is computed afresh for the output that needs it.
    if (input.isWrite("iterations")) input.write(group.iterations(), "iterations");
    if (input.isWrite("estimates")) input.write(group.iterations(), "estimates");
    if (input.isWrite("burn")) input.write(group.burn(), "burn");
    if (input.isWrite("simple")) input.write(group.simple(models), "simple");
    if (input.isWrite("correlations")) input.writeCorrs(group.resid_cor(), models);
    if (input.isWrite("avgimp")) input.writeAvgImp(group.avgImp());
    if (input.isWrite("meanimp")) input.writeMeanImp(group.meanImp());
    if (input.isWrite("varimp")) input.writeVarImp(group.varImp());
    if (input.isWrite("labelfile")) saveLabelFile(group, input.writePath("labelfile"), variables, models);
    if (input.isWrite("starts")) saveStarts(group, input.writePath("starts"), variables, models);
    if (input.isWrite("psr")) group.burn().savePSR(input.writePath("psr"), input.scientific);
    if (input.isWrite("likelihood")) input.writeLikelihoods(group.dic());
    if (input.isWrite("waldtest"))
        input.writeWaldTest(telvo::sem::WaldTest::results(waldtests, group.iterations()));
}

void Application::printGroupWarnings(FILE* f, const std::vector<telvo::warning::message>& global,
                                     const std::vector<std::string>& labels,
                                     const std::vector<std::vector<telvo::warning::message>>& lists) {
    auto printList = [f](const std::vector<telvo::warning::message>& list) {
        if (list.empty()) {
            std::fputs("  No warning messages.\n", f);
        } else {
            for (const auto& m : list) {
                m.print(f);
                std::fputs("\n", f);
            }
        }
        std::fputs("\n", f);
        std::fflush(f);
    };
    std::fputs("\nWARNING MESSAGES:\n\n", f);
    std::fputs("  GLOBAL MESSAGES:\n\n", f);
    printList(global);
    // A group without messages prints no block at all.
    for (std::size_t i = 0; i < lists.size() && i < labels.size(); ++i) {
        if (lists[i].empty()) continue;
        std::fprintf(f, "  GROUP %s MESSAGES:\n\n", labels[i].c_str());
        printList(lists[i]);
    }
}

void Application::runGroup(InputFile& input) const {
    using telvo::warning::buffer;
    using telvo::warning::message;

    std::vector<message> global = buffer.messages;
    buffer.messages.clear();
    std::vector<std::vector<message>> lists;
    // A failure is reported by exec with the buffer's messages: the global
    // list and the completed groups' lists go in front of them, so no warning
    // of the run is lost.
    auto keepAll = [&] {
        std::vector<message> all = global;
        for (const auto& list : lists) all.insert(all.end(), list.begin(), list.end());
        all.insert(all.end(), buffer.messages.begin(), buffer.messages.end());
        buffer.messages = std::move(all);
    };
    // Warnings queued while the groups are formed stay in the buffer and go
    // with the first group.
    std::vector<by_group> groups;
    try {
        groups = input.groups();
        std::vector<std::string> labels;
        for (const by_group& g : groups) labels.push_back(g.label);
        input.checkWrittenFiles(&labels);
    } catch (...) {
        keepAll();
        throw;
    }
    lists.reserve(groups.size());
    for (by_group& g : groups) {
        auto heading = [&](FILE* f) {
            std::fprintf(f, "\n%s\n", dashes);
            std::fprintf(f, "\nGROUP %s SAMPLER\n", g.label.c_str());
            std::fprintf(f, "\n%s\n", dashes);
            std::fflush(f);
        };
        heading(stdout);
        if (fp != stdout) heading(fp);
        try {
            g.run();
        } catch (...) {
            keepAll();
            throw;
        }
        lists.push_back(buffer.messages);
        buffer.messages.clear();
    }

    std::vector<std::shared_ptr<InputFile>> inputs;
    inputs.reserve(groups.size());
    for (const by_group& g : groups) inputs.push_back(g.input);
    try {
        input.writeData(inputs);
    } catch (...) {
        keepAll();
        throw;
    }
    // The merge queues its notices (ignored save options) in the buffer;
    // they belong to the run as a whole.
    global.insert(global.end(), buffer.messages.begin(), buffer.messages.end());
    buffer.messages.clear();

    std::vector<std::string> labels;
    for (const by_group& g : groups) labels.push_back(g.label);
    printGroupWarnings(fp, global, labels, lists);
}

int Application::reportFailures(const std::function<void()>& body, FILE* out, FILE* const& report) {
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
    } catch (const std::bad_alloc&) {
        // The library's own text ("std::bad_alloc") says nothing to a user.
        printMemoryFailure(out);
    } catch (const std::length_error&) {
        printMemoryFailure(out);
    } catch (const std::exception& e) {
        std::fprintf(out, "%s\n", e.what());
    }
    std::fflush(out);
    telvo::warning::buffer.flush(report, true, true);
    std::fflush(report);
    return 1;
}
