#pragma once
// The driver of one analysis: reads the command line into process-wide
// settings, prints the banner, reads the input file, runs the analysis and
// reports every failure.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <armadillo>

class InputFile;
template <class T>
class chain_group;
namespace telvo {
namespace warning {
struct message;
}
class error;
class VariableList;
class ModelList;
namespace model {
class waldtest;
}
namespace sem {
class Mcmc;
class SimpleList;
}  // namespace sem
namespace manifest {
class wrapper;
}  // namespace manifest
}  // namespace telvo

class Application {
public:
    // Parses the options that follow the input path (argument 2 on) into the
    // process-wide settings; throws telvo::error for a bad option.
    Application(int argc, char* argv[]);
    // Flushes the report stream and closes it when it is a file.
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The version text that the banner prints.
    void setVersion(const std::string& version);

    // Runs the analysis of the input file at path; returns 0 after a complete
    // run and 1 after a reported error. No exception leaves it.
    int exec(const std::string& path) const;
    // Runs one analysis of the input file; throws whatever fails.
    void run(InputFile& input) const;
    // Runs the analysis once per BYGROUP value, then writes the merged
    // imputed data sets and one warning section of global and per-group
    // messages; throws what a group's run throws.
    void runGroup(InputFile& input) const;

    // Runs body and reports any exception it throws: the message to out, then
    // the warning section to report. Returns 0 when body returned, 1 after a
    // reported failure.
    // report is read when the failure is reported, so a report stream that
    // body replaced (the report file once it is opened) gets the section.
    static int reportFailures(const std::function<void()>& body, FILE* out, FILE* const& report);
    // Writes a report held in memory to its file (see commitReport), flushes
    // the report stream and closes it when it is a file, falling back to
    // standard output. Returns false, after an error on standard output, when
    // the report file could not be written completely.
    static bool closeReport();
    // The report named by --output is held in memory until the input file has
    // been read and its paths checked. This opens the file, writes what was
    // held and makes the file the report stream. A report path that names a
    // file the run reads is refused (telvo::error) and the report dropped.
    static void commitReport();
    // Drops a report held in memory: the report stream is standard output again
    // and the report file is left as it was.
    static void discardReport();

    // The report stream: standard output unless --output names a file.
    static FILE* fp;
    // The --output path made absolute while the report is held in memory;
    // empty otherwise.
    static std::string reportPath;
    // The report file once the report is written to it (absolute); empty for
    // a report on standard output.
    static std::string reportFile;
    // The files that the run reads (the input file, the DATA file), absolute,
    // as they become known; the report file may replace none of them.
    static std::vector<std::string> readFiles;
    // Echo of the iteration history to the report stream.
    static bool print_iterations;
    // Folder for trace-plot files; empty when none was given.
    static std::string traceplotPath;
    // Debug dumps of the run drivers (DEBUG command).
    static bool print_debug;

    // ---- Steps shared by run and by_group::run (app/application.cpp) ----
    // Builds one latent-framework sampler per chain plan and appends its chain
    // to group. With shared null the conditional-effect requests are computed
    // afresh for every chain (BY-group runs); dumpFirst writes the first
    // chain's sampler to standard output.
    static void buildLatentChains(InputFile& input, const telvo::VariableList& variables,
                                  const telvo::ModelList& models, const arma::mat& data,
                                  const telvo::sem::SimpleList* shared, bool dumpFirst,
                                  chain_group<telvo::sem::Mcmc>& group);
    // Gives a failure of the chains the user's names before it is reported:
    // a parameter whose draw is not finite by its label, and the data columns
    // of a computed term by their variables' names, and "#GROUP" by the BY
    // group the chains ran for (nothing in a run without groups).
    static void nameFailure(telvo::error& failure, const chain_group<telvo::sem::Mcmc>& group,
                            const telvo::VariableList& variables, const telvo::ModelList& models,
                            const std::string& groupLabel = "");
    // The data and model information section.
    static void printInfo(const chain_group<telvo::sem::Mcmc>& group, const telvo::VariableList& variables,
                          const telvo::ModelList& models);
    // The parameter labels.
    static void printLabels(const chain_group<telvo::sem::Mcmc>& group, const telvo::VariableList& variables,
                            const telvo::ModelList& models);
    // The acceptance-rate table, condensed or in full.
    static void printTune(const chain_group<telvo::sem::Mcmc>& group, const telvo::VariableList& variables,
                          const telvo::ModelList& models, bool condensed);
    // The burn-in convergence table (potential scale reduction or R-hat).
    static void printConvergence(const chain_group<telvo::sem::Mcmc>& group, bool labelsListed);
    // The result tables of the merged chains.
    static void printResults(const chain_group<telvo::sem::Mcmc>& group, const telvo::VariableList& variables,
                             const telvo::ModelList& models,
                             const std::vector<telvo::model::waldtest>& waldtests);
    // Queues the warnings that the finished chains of a run give: requested
    // SAVE outputs that would hold nothing, and the convergence checks of the
    // burn-in and post-burn-in draws (parameters named by their labels when
    // labels is set; one that belongs to the model of a variable that owners
    // names, an ordinal or nominal one, gets the pointer to separation).
    // label is a BY group's label, empty without groups.
    static void queueRunWarnings(const InputFile& input, const chain_group<telvo::sem::Mcmc>& group,
                                 const std::vector<std::string>& labels, const std::vector<std::string>& owners,
                                 const std::string& label);
    static void queueRunWarnings(const InputFile& input, const chain_group<telvo::manifest::wrapper>& group,
                                 const std::vector<std::string>& labels, const std::vector<std::string>& owners,
                                 const std::string& label);
    // The parameter label file at path.
    static void saveLabelFile(const chain_group<telvo::sem::Mcmc>& group, const std::string& path,
                              const telvo::VariableList& variables, const telvo::ModelList& models);
    // The starting values of every chain at path.
    static void saveStarts(const chain_group<telvo::sem::Mcmc>& group, const std::string& path,
                           const telvo::VariableList& variables, const telvo::ModelList& models);
    // The column names of the saved imputations of the first chain's plan.
    static std::vector<std::string> dataNames(const chain_group<telvo::sem::Mcmc>& group,
                                              const telvo::VariableList& variables,
                                              const telvo::ModelList& models);
    // The warning section of a BY-group run: the global block (or its "No
    // warning messages." line), then a block for each group with messages.
    static void printGroupWarnings(FILE* f, const std::vector<telvo::warning::message>& global,
                                   const std::vector<std::string>& labels,
                                   const std::vector<std::vector<telvo::warning::message>>& lists);
    // Builds one manifest-framework payload per chain plan and appends its
    // chain to group; the residual-variance prior the payloads settle on is
    // written back to the input file.
    static void buildManifestChains(InputFile& input, const telvo::VariableList& variables,
                                    const telvo::ModelList& models, const arma::mat& data,
                                    chain_group<telvo::manifest::wrapper>& group);
    // A manifest run from its checks to its result tables: the checks, the
    // data information, the chains, the convergence table, the parameter
    // information, the warning section (held back for a BYGROUP group, whose
    // label groupLabel is; empty without groups) and the predictor-model
    // estimates.
    static void runManifest(InputFile& input, const telvo::VariableList& variables, const telvo::ModelList& models,
                            const std::vector<telvo::model::waldtest>& waldtests,
                            chain_group<telvo::manifest::wrapper>& group, const std::string& groupLabel);
    // The note that lists the variables truncateNames shortened (listing is
    // what it returned; nothing is printed when it is empty), with the
    // --truncate length that keeps every name whole.
    static void printRenamingNote(const telvo::VariableList& variables, const std::string& listing);
    // ---- end of the shared steps ----

private:
    void printBanner() const;

    std::string version;
};
