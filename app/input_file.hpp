#pragma once
// The parsed input file of one run: every command's content, the SAVE key
// table, the run counts and the input file's own random stream.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <armadillo>

#include "app/dropout_name.hpp"
#include "app/nominal_name.hpp"
#include "data/random_effect.hpp"
#include "model/block.hpp"

namespace telvo {
class Random;
class VariableList;
class ModelList;
struct MedianImpInfo;
struct shift;
struct NominalImpInfo;
namespace data {
class variable;
}
namespace model {
class waldtest;
}
namespace sem {
class SimpleList;
}
}  // namespace telvo
class chain_info;
struct by_group;

// The command number of a keyword word (1 to 37), 0 when the word is no
// keyword. The whole word, colon included, is compared without regard to the
// case of ASCII letters.
int parseTelvoCommand(const std::string& word);

// Types that the saved-file writers take.
namespace telvo {
class Summary;
class ModelList;
namespace sem {
class DIC;
}
}  // namespace telvo

class InputFile {
public:
    // Whether the reading constructor ends with the cross-command validation.
    enum class validation { checked, unchecked };

    // Opens and reads the input file at path, makes its folder the working
    // directory and validates what it read (unless told not to, which leaves
    // the record as the commands filled it); throws telvo::error.
    explicit InputFile(const std::string& path, validation mode = validation::checked);
    InputFile(const InputFile&) = default;
    InputFile(InputFile&& other);
    ~InputFile() = default;
    InputFile& operator=(const InputFile&) = delete;
    InputFile& operator=(InputFile&&) = delete;

    // Stores the path of one SAVE item under its key.
    void parseSaveLine(const std::string& item);
    // Reads the words of one OPTIONS statement.
    void parseOptions(const std::vector<std::string>& words);
    // Prints the "ALGORITHMIC OPTIONS SPECIFIED:" section to the report stream.
    void printOptions() const;
    // Whether the options section names the outcome covariance prior (some
    // model draws a residual variance or covariance matrix under it), read
    // from the MODEL statements and the variable kinds.
    bool residualPriorApplies() const;
    // Whether a MODEL statement has an ordinal or nominal outcome whose
    // coefficients take the categorical prior.
    bool categoricalRegressionInRun() const;
    // The cross-command validation after the last statement.
    void check();
    // Refuses a run one of whose written files (every name that a "*" path,
    // the trace-plot folder or the report becomes) is the input file, the
    // data file or another written file, before anything is written. Under
    // BYGROUP the paths named by the groups' values are checked only when
    // groupLabels gives the groups.
    void checkWrittenFiles(const std::vector<std::string>* groupLabels) const;
    // Refuses a TIMEID series with two rows for one occasion of a cluster, a
    // time value that a double does not hold exactly, or a grid too large to
    // hold or to run; warns when the grid adds more occasions than the data
    // have rows.
    void checkOccasions(const arma::vec& times, const arma::vec& keys, long clusterColumn) const;
    // Warns when cases that FILTER removed return as occasions of the TIMEID grid.
    void warnFilteredOccasions(const telvo::shift& grid, long timeColumn, long clusterColumn) const;
    // Adds to the warning of each command-line path option whose value is a
    // number, or whose key the input's SAVE command does not name, which file
    // it writes (and which command sets the count it may have been meant as).
    void explainPathOptions() const;
    // Generates the data set of the SIMULATE statements.
    arma::mat parseSimulate();

    // ---- Analysis set-up of one run (app/setup_*.cpp) ----
    // The data matrix: read (or generated), TRANSFORMed, FILTERed and checked.
    arma::mat data();
    // The variables of the run; reshapes the data matrix (time grid, dropout
    // indicators, the constant column, dummy codes).
    telvo::VariableList variableList(arma::mat& data);
    // The model list; fixes complete covariates and sets links of models. An R
    // mixed-model formula is refused, with the data telling its clusters apart.
    telvo::ModelList modelList(const arma::mat& data, telvo::VariableList& variables);
    // Warns of each PARAMETERS prior whose label no parameter of the list has.
    void warnUnattachedPriors(const telvo::ModelList& list) const;
    // Drops unusable cases, checks the data against the models and appends
    // the columns of the latent and derived quantities.
    void update(arma::mat& data, const telvo::VariableList& variables,
                const telvo::ModelList& models);
    // One Wald test per WALDTEST command.
    std::vector<telvo::model::waldtest> waldtests(telvo::VariableList& variables,
                                                  const telvo::ModelList& models);
    // The conditional-effect requests of the SIMPLE command.
    telvo::sem::SimpleList simpleSlopes(const telvo::VariableList& variables,
                                        const telvo::ModelList& models);
    // One plan per chain, chain 1 first; draws the start jitter from stream 0.
    std::vector<chain_info> chainInfo();
    // Columns that the averaged imputations summarise by mode and by median.
    telvo::NominalImpInfo nominalImpInfo(const telvo::VariableList& variables) const;
    telvo::MedianImpInfo medianImpInfo(const telvo::VariableList& variables) const;
    // Writes or stores the completed data set of imputation n (chain threads).
    void saveDataFunction(const arma::mat& data, const std::int32_t& n);
    // True when SAVE holds a non-empty path for key.
    bool isWrite(const std::string& key) const;
    // The BYGROUP groups, ascending by value, each with its own input file.
    std::vector<by_group> groups();
    // ---- end of the analysis set-up ----

    // The SAVE keys in the order in which the key table is seeded; every walk
    // over the table takes this order so that reports do not depend on hashing.
    static const std::vector<std::string> saveKeys;

    // ---- Saved-file writers (app/save_imputations.cpp, app/save_results.cpp) ----
    // The SAVE path of key (empty when the output is not requested); throws
    // telvo::error_debug for a key the table does not hold.
    std::string writePath(const std::string& key) const;
    // The SAVE path of key with every "*" replaced by a BY group's label;
    // throws telvo::error_debug when the path holds no "*".
    std::string writePath(const std::string& label, const std::string& key) const;
    // Prints the column order of the saved imputed data and writes the stacked
    // files (under BYGROUP also the per-imputation files) from the store.
    void writeData() const;
    // Merges the groups' stores into this one by each group's rows, then
    // writes them as writeData() does.
    void writeData(const std::vector<std::shared_ptr<InputFile>>& groups);
    // Writes the estimates table or the draws of summary to key's path
    // ("estimates", "simple", "burn", "iterations" and other draw keys).
    void write(const telvo::Summary& summary, const std::string& key) const;
    // The same for one BY group; the group's label replaces "*" in the path.
    void write(const std::string& label, const telvo::Summary& summary,
               const std::string& key) const;
    // The averaged, mean and variance data sets of the imputations.
    void writeAvgImp(const arma::mat& data) const;
    void writeAvgImp(const std::string& label, const arma::mat& data) const;
    void writeMeanImp(const arma::mat& data) const;
    void writeMeanImp(const std::string& label, const arma::mat& data) const;
    void writeVarImp(const arma::mat& data) const;
    void writeVarImp(const std::string& label, const arma::mat& data) const;
    // The residual-correlation draws, one column per pair of residuals.
    void writeCorrs(const telvo::Summary& correlations, const telvo::ModelList& models) const;
    // The likelihood matrix of the merged accumulator.
    void writeLikelihoods(const telvo::sem::DIC& dic) const;
    // The Wald-test results, one row per test.
    void writeWaldTest(const arma::mat& results) const;
    void writeWaldTest(const std::string& label, const arma::mat& results) const;
    // Prints the column order of the saved simulated data set.
    void simulateSaveInfo() const;
    // How much a run holds for the SAVE outputs that can be empty: the
    // burn-in iterations per chain, the residual correlations of one draw and
    // the completed data sets accumulated over all chains.
    struct save_contents {
        std::uint64_t burnIterations = 0;
        std::uint64_t correlations = 0;
        std::uint64_t accumulatedDataSets = 0;
    };
    // Queues a warning for every requested output that would hold nothing
    // (the writers write no file for it); called before the warning section
    // is printed. A non-empty label is a BY group's, which "*" of the path takes.
    void warnEmptySaves(const save_contents& contents, const std::string& label = "") const;
    // ---- end of the saved-file writers ----

    // Named random effects per outcome variable (filled by the set-up).
    std::unordered_map<std::shared_ptr<telvo::data::variable>, std::vector<telvo::random_effect>>
        randomEffects;
    std::unordered_map<std::string, std::string> savePaths;
    // The SAVE keys that the input file's SAVE command names.
    std::vector<std::string> inputSaveKeys;
    std::vector<std::string> variableNames;
    std::vector<std::string> clusterIds;
    std::string dataFile;
    // The input file's own path, absolute: no file that the run writes may be it.
    std::string inputPath;
    std::string missingText;
    // The MISSING command's code as written (empty without one), for messages.
    std::string missingWord;
    std::string byGroup;
    std::string filterText;
    // The cases of the data that FILTER removed (under BYGROUP, those of the
    // group), for the count of those that the TIMEID grid brings back.
    arma::mat filteredCases;
    std::string timeId;
    // The warning on TIMEID values of 2^53 or more that a double holds, given
    // where no time grid (which refuses them) is built; empty without one.
    std::string wideTimeWarning;
    // Under BYGROUP, per row of the group's data, its row in the whole data
    // set; a row that the group's set-up adds (an occasion of the TIMEID grid)
    // holds `addedRow` and is not merged back.
    arma::Col<std::uint64_t> groupRows;
    static constexpr std::uint64_t addedRow = std::numeric_limits<std::uint64_t>::max();
    // Per row of the data, whether the TIMEID grid added it (an occasion
    // without a row in the data file); empty when no grid was built. Kept in
    // step with the rows that the set-up drops.
    std::vector<bool> gridRows;
    std::vector<std::string> simpleStatements;
    std::vector<std::string> transformStatements;
    std::vector<std::string> randomEffectStatements;
    std::vector<std::string> parameterStatements;
    std::vector<std::string> ordinalNames;
    std::vector<std::string> countNames;
    std::vector<nominal_name> nominalNames;
    std::vector<dropout_name> dropoutNames;
    // Per DROPOUT statement, in the same order, what the set-up found out
    // about its series (filled with the indicators).
    std::vector<dropout_layout> dropoutLayouts;
    std::vector<std::string> fixedNames;
    std::vector<std::string> grandMeanNames;
    std::vector<std::string> groupMeanNames;
    std::vector<std::string> fcsNames;
    std::vector<std::string> weightNames;
    std::vector<std::vector<std::string>> waldTests;
    std::vector<telvo::block::one_model> simulateStatements;
    std::vector<telvo::block::one_model> modelStatements;
    // The line of the input file on which each name of a variable list
    // (CLUSTERID, ORDINAL, NOMINAL, COUNT, FIXED, WEIGHTS, CENTER) and each
    // PARAMETERS statement was written, by
    // listedLineKey, for the messages about names that are not in the data.
    std::unordered_map<std::string, std::size_t> listedLines;
    static std::string listedLineKey(const std::string& command, const std::string& name);
    // The line ending "\n       The statement begins on line N of the input
    // file." for a name of the command, or nothing when its line is unknown.
    std::string listedLineText(const std::string& command, const std::string& name) const;
    // The same for a variable name of the VARIABLES, LATENT or PHANTOM
    // command, the first of them that lists it.
    std::string variableNameLine(const std::string& name) const;
    telvo::block::map blocks;
    std::unordered_map<std::string, std::vector<std::string>> latentNames;
    std::unordered_map<std::string, std::vector<std::string>> phantomNames;
    std::shared_ptr<telvo::Random> random;
    std::vector<std::string> imputationNames;
    std::vector<std::uint32_t> missingFlags;
    bool fixedGiven = false;
    std::uint32_t imputationColumns = 0;
    std::uint32_t caseCount = 0;
    // The data file begins with a header of names (no VARIABLES command).
    bool dataHeader = false;
    // The rows without data that the TIMEID grid added to the data.
    std::uint64_t addedOccasions = 0;
    // What the TIMEID grid added to the data of this run, as a sentence;
    // empty when the grid added nothing. The memory message names it.
    static std::string grownData;
    std::vector<arma::Mat<double>> imputations;
    std::uint32_t iterations = UINT32_MAX;
    std::uint32_t burn = 0;
    std::int32_t seed = -1;
    std::uint32_t thin = UINT32_MAX;
    std::int32_t nimps = -1;
    std::uint32_t processors = UINT32_MAX;
    double missingValue;
    std::uint32_t chains = 4;
    double iccCutoff = 0.01;
    double startsDispersion = 1.0;
    std::uint32_t tuneCheck = 100;
    bool checkUndefinedCovariance = true;
    bool dropAllMissing = true;
    std::int32_t framework = 2;
    bool hev = false;
    bool randomStarts = true;
    bool scientific = false;
    bool mice = false;
    bool covariateModel = false;
    bool psr = true;
    bool tuneInfo = true;
    bool tuneSuppress = true;
    bool saveLatent = false;
    bool saveResidual = false;
    bool savePredicted = false;
    bool labels = false;
    bool saveVariableNames = false;
    bool listwise = false;
    bool noDrop = false;
    std::int32_t residualPrior = 2;
    std::int32_t randomEffectPrior = 2;
    bool residualPriorSet = false;
    bool randomEffectPriorSet = false;
    std::int32_t predictorPrior = -1;

    // Settings of the command line, read before the input file; an empty path
    // means that no path was given there.
    static std::int32_t globalSeed;
    static std::string dataPath;
    static std::string impPathStacked;
    static std::string impPathStacked0;
    static std::string impPathSeparate;
    static std::string impPathDataSet;
    static std::string iterationsPath;
    static std::string estimatesPath;
    static std::string psrPath;
    static std::string burnPath;
    static std::string waldtestPath;
    static std::string corrsPath;
    // A SAVE path that a command-line option gave: the key, the option as
    // typed and the place of its "Overriding" warning in the warning buffer.
    struct path_option {
        std::string key;
        std::string option;
        std::size_t warning;
    };
    static std::vector<path_option> pathOptions;
    // Texts that no variable name may contain.
    static std::vector<std::string> invalid_strings;
    // Equal spacing of the time variable (DROPOUT and DEBUG set it).
    static bool equal_time;
    // Drop leading and trailing missing time points.
    static bool drop_missing_time;
    // Burn-in iterations of the lagged-variable start-up.
    static std::int32_t lag_burnin;

private:
    // The reader's state while statements are handled one by one.
    struct reader_state;

    void handleStatement(const std::string& statement, reader_state& state);
    void dispatch(int command, const std::vector<std::string>& words,
                  const std::string& text, reader_state& state);

    void commandData(const std::vector<std::string>& words, const std::string& text,
                     bool keyword);
    void commandMissing(const std::vector<std::string>& words);
    void commandCenter(const std::string& text);
    void commandLevelNames(const std::string& text, const std::vector<std::string>& keywords,
                           std::unordered_map<std::string, std::vector<std::string>>& target);
    void commandDropout(const std::vector<std::string>& words);
    void commandNominal(const std::vector<std::string>& words);
    void commandCount(const std::vector<std::string>& words, const std::string& name,
                      std::uint32_t& target);
    void commandSeed(const std::vector<std::string>& words);
    void commandBurn(const std::vector<std::string>& words);
    void commandNimps(const std::vector<std::string>& words);
    void commandChains(const std::vector<std::string>& words);
    void commandOutfile(const std::vector<std::string>& words, const std::string& text);
    void commandOutput(const std::string& text);
    void commandSave(const std::string& text);

    // DEBUG (debug_command.cpp).
    void commandDebug(const std::string& text);
    // The model and formula commands (formula_commands.cpp); block names and
    // the new-test flag are the reader's, passed in by reference.
    void commandModel(const std::vector<std::string>& words, std::string& block, std::size_t line);
    void commandParameters(const std::vector<std::string>& words, std::size_t line);
    void commandFcs(const std::vector<std::string>& words);
    void commandSimple(const std::string& text);
    void commandWaldtest(const std::vector<std::string>& words, bool& newCommand);
    void commandTransform(const std::vector<std::string>& words);
    void commandFilter(const std::vector<std::string>& words);
    void commandRandomEffect(const std::vector<std::string>& words);
    void commandSimulate(const std::vector<std::string>& words, std::string& block);
};
