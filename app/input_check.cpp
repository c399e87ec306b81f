// The validation of a whole input file: the commands are tested against each
// other in a fixed order, the counts that a user may leave out are derived,
// options that the chosen framework cannot honour are switched off, every SAVE
// path is probed and the list of separate imputation files is written. The
// first failed test ends the check with the user's message.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/algorithm/string/replace.hpp>

#include "app/application.hpp"
#include "app/error.hpp"
#include "app/input_file.hpp"
#include "app/setup/data.hpp"
#include "app/warning.hpp"
#include "chains/chain.hpp"
#include "chains/chain_info.hpp"
#include "chains/summary.hpp"
#include "data/output_file.hpp"
#include "data/parsing.hpp"
#include "sem/report/driver.hpp"

namespace {

bool sameName(const std::string& a, const std::string& b) {
    return telvo::to_upper(a) == telvo::to_upper(b);
}

bool anySameName(const std::vector<std::string>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& item) { return sameName(item, name); });
}

bool anyNominal(const std::vector<nominal_name>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const nominal_name& item) { return sameName(item.name, name); });
}

telvo::error cannotCreate(const std::string& path) {
    return telvo::error("ERROR: File \"" + path +
                        "\" cannot be created.\n"
                        "       Please check that the file path is correct in SAVE command.");
}

// Tests that a SAVE path can be written. A new file is created exclusively and
// removed again, so the probe never removes a file that it did not create; a
// file that exists already is opened for writing without truncation and kept
// with its content.
void probeWritable(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return;
    }
    if (errno != EEXIST) throw cannotCreate(path);
    fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) throw cannotCreate(path);
    ::close(fd);
}

// The names of every level of a LATENT or PHANTOM command, levels in the order
// of their keys so that the checks meet the names in a fixed order.
void appendLevelNames(const std::unordered_map<std::string, std::vector<std::string>>& levels,
                      std::vector<std::string>& names) {
    std::vector<std::string> keys;
    for (const auto& entry : levels) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    for (const std::string& key : keys) {
        const auto& list = levels.at(key);
        names.insert(names.end(), list.begin(), list.end());
    }
}

// One file that the run will write: who writes it (a SAVE key, the report,
// the trace-plot folder), the path as given and the file it becomes.
struct writtenFile {
    std::string what;
    std::string given;
    std::string path;
    // What the "*" or the folder became for ("imputation 2"); empty for a
    // file written under the path as given.
    std::string role;
    bool report = false;
};

// The line that shows which file a "*" path or a folder gives.
std::string becomes(const writtenFile& file) {
    if (file.role.empty()) return "";
    return "\n       \"" + file.given + "\" becomes \"" + file.path + "\" for " + file.role + ".";
}

}  // namespace

void InputFile::checkWrittenFiles(const std::vector<std::string>* groupLabels) const {
    std::vector<writtenFile> files;
    auto add = [&](const std::string& what, const std::string& given, const std::string& path,
                   const std::string& role) { files.push_back({what, given, path, role, false}); };
    auto numbered = [](const std::string& given, const std::string& text) {
        return boost::algorithm::replace_all_copy(given, "*", text);
    };
    for (const std::string& key : saveKeys) {
        const std::string& given = savePaths.at(key);
        if (given.empty()) continue;
        const std::string what = "The SAVE command (" + key + ")";
        const bool perChain = key == "burn" || key == "iterations";
        if (given.find('*') == std::string::npos) {
            add(what, given, given, "");
        } else if (key == "separate") {
            // Numbered by imputation also under BYGROUP, where the groups'
            // rows are merged first; the list file is written with them.
            for (std::int32_t i = 1; i <= nimps; ++i)
                add(what, given, numbered(given, std::to_string(i)), "imputation " + std::to_string(i));
            if (nimps >= 0) add(what, given, numbered(given, "list"), "the list of imputation files");
        } else if (!byGroup.empty() && key != "stacked" && key != "stacked0" && key != "dataset" &&
                   key != "accepts") {
            if (groupLabels == nullptr) continue;
            for (const std::string& label : *groupLabels) {
                if (!perChain) {
                    add(what, given, numbered(given, label), "BY group " + label);
                    continue;
                }
                for (std::uint32_t c = 1; c <= chains; ++c)
                    add(what, given, numbered(given, label + "_" + std::to_string(c)),
                        "chain " + std::to_string(c) + " of BY group " + label);
            }
        } else if (perChain) {
            for (std::uint32_t c = 1; c <= chains; ++c)
                add(what, given, numbered(given, std::to_string(c)), "chain " + std::to_string(c));
        } else {
            add(what, given, given, "");
        }
    }
    if (!Application::traceplotPath.empty()) {
        const std::string& folder = Application::traceplotPath;
        const std::string what = "The trace-plot folder (--traceplot)";
        for (std::uint32_t c = 1; c <= chains; ++c)
            add(what, folder, telvo::sem::report::traceplotFile(folder, c),
                "the trace plot of chain " + std::to_string(c));
        add(what, folder, folder + "/labels.dat", "the trace plot labels");
    }
    const std::string& report =
        Application::reportPath.empty() ? Application::reportFile : Application::reportPath;
    if (!report.empty()) files.push_back({"The output file (--output)", report, report, "", true});

    const telvo::FileIdentity input = telvo::fileIdentity(inputPath);
    const telvo::FileIdentity data = telvo::fileIdentity(dataFile);
    // Files of one folder share its resolved path, so each folder is resolved
    // once however many imputations, chains or groups it holds.
    std::unordered_map<std::string, std::string> folders;
    std::unordered_map<std::string, std::size_t> byPath;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> byInode;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const writtenFile& file = files[i];
        auto refuse = [&](const std::string& message) {
            if (file.report) Application::discardReport();
            throw telvo::error(message);
        };
        const telvo::FileIdentity identity = telvo::fileIdentity(file.path, folders);
        if (telvo::sameFile(identity, input))
            refuse("ERROR: " + file.what + " names the input file." + becomes(file));
        if (!dataFile.empty() && telvo::sameFile(identity, data))
            refuse("ERROR: " + file.what + " matches the DATA command." + becomes(file));
        std::size_t earlier = files.size();
        const auto samePath = byPath.find(identity.path);
        if (samePath != byPath.end()) earlier = samePath->second;
        const auto sameInode = byInode.find({identity.device, identity.inode});
        if (identity.exists && sameInode != byInode.end()) earlier = std::min(earlier, sameInode->second);
        if (earlier < files.size()) {
            // The report comes last, so the earlier file is never the report.
            const writtenFile& first = files[earlier];
            std::string later = file.what;
            later[0] = 't';
            refuse("ERROR: " + first.what + " and " + later + "\n       name the same file \"" + first.path +
                   "\"." + becomes(first) + becomes(file));
        }
        byPath.emplace(identity.path, i);
        if (identity.exists) byInode.emplace(std::make_pair(identity.device, identity.inode), i);
    }
}

void InputFile::explainPathOptions() const {
    for (const path_option& option : pathOptions) {
        if (option.warning >= telvo::warning::buffer.messages.size()) continue;
        const std::string& path = savePaths.at(option.key);
        // A count typed where a file name goes ("--iterations 20000").
        const bool numeric =
            !path.empty() && path.find_first_not_of("0123456789.eE+-") == std::string::npos && telvo::isNumber(path);
        const bool named = anySameName(inputSaveKeys, option.key);
        if (!numeric && named) continue;
        std::string& text = telvo::warning::buffer.messages[option.warning].text;
        if (text.rfind("WARNING: Overriding '" + option.key + "'", 0) != 0) continue;
        text += named ? "\n         " + option.option + " takes a file name: the SAVE key '" + option.key +
                            "'\n         now writes the file \"" + path + "\"."
                      : "\n         The input has no SAVE key '" + option.key + "': " + option.option +
                            " adds one\n         that writes the file \"" + path + "\".";
        if (numeric && option.key == "iterations")
            text += "\n         ITERATIONS in the input sets the number of iterations.";
        if (numeric && option.key == "burn")
            text += "\n         BURN in the input sets the number of burn-in iterations.";
    }
}

void InputFile::check() {
    explainPathOptions();
    const bool hasModel = !modelStatements.empty();
    const bool hasFcs = !fcsNames.empty();
    const bool latent = framework == 2;
    auto path = [this](const char* key) -> const std::string& { return savePaths.at(key); };

    // 1. Data source. A SIMULATE command without MODEL or FCS only generates
    // and saves a data set; nothing below concerns it.
    if (dataFile.empty()) {
        if (simulateStatements.empty()) throw telvo::error("ERROR: Missing DATA command.");
        if (!hasModel && !hasFcs) return;
        if (!byGroup.empty())
            throw telvo::error("ERROR: SIMULATE command is not supported with BYGROUP command.");
    } else if (!simulateStatements.empty()) {
        if (!hasModel && !hasFcs) return;
        throw telvo::error("ERROR: Cannot specify both the DATA command and SIMULATE command.");
    }

    // 2. Imputation output.
    if (nimps != -1) {
        bool saved = false;
        for (const char* key : {"stacked", "stacked0", "separate", "avgimp", "meanimp", "varimp"})
            saved = saved || !path(key).empty();
        if (!saved)
            throw telvo::error(
                "ERROR: Missing file path for imputations.\n"
                "       Need to specify the SAVE or OUTFILE command.");
        if (nimps == 0)
            telvo::warning::buffer.push_back("WARNING: No imputed data set is saved because NIMPS is 0.");
    } else {
        // Imputed data sets are drawn only when NIMPS is given; without it
        // these paths would be named in the report and never written.
        std::string keys;
        std::string given;
        const std::pair<const char*, const std::string*> options[] = {
            {"stacked", &impPathStacked}, {"stacked0", &impPathStacked0}, {"separate", &impPathSeparate}};
        for (const auto& [key, option] : options) {
            if (path(key).empty()) continue;
            keys += std::string(keys.empty() ? "" : ", ") + key;
            // -o, --stacked and --separate name these files from the command line.
            if (path(key) == *option)
                given += "\n       The command line gave '" + std::string(key) + "' the path \"" + *option + "\".";
        }
        if (!keys.empty())
            throw telvo::error("ERROR: The SAVE command (" + keys +
                               ") saves imputed data sets,\n"
                               "       but the NIMPS command is missing.\n"
                               "       Give the number of imputed data sets with NIMPS." +
                               given);
    }

    // 3. Model source.
    if (!hasModel && !hasFcs) throw telvo::error("ERROR: Missing MODEL or FCS command.");
    if (hasFcs && !countNames.empty())
        throw telvo::error("ERROR: Count variables are not allowed with FCS command.");

    // 4. Counts.
    if (seed == -1) throw telvo::error("ERROR: Missing SEED command.");
    if (iterations == UINT32_MAX) {
        if (thin != UINT32_MAX && nimps != -1) {
            // All ones stands for "not given", so the product must stay below it.
            const std::uint64_t product =
                static_cast<std::uint64_t>(nimps) * static_cast<std::uint64_t>(thin);
            if (product >= UINT32_MAX)
                throw telvo::error(
                    "ERROR: NIMPS times THIN gives more iterations than can be run.\n"
                    "       Specify fewer imputations or a smaller THIN.");
            iterations = static_cast<std::uint32_t>(product);
        } else if (nimps != -1) {
            iterations = static_cast<std::uint32_t>(nimps);
        } else {
            throw telvo::error(
                "ERROR: Missing ITERATIONS command. Either ITERATIONS command or\n"
                "       both NIMPS and THIN must be specified.");
        }
    }
    if (chains > iterations) {
        iterations = chains;
        telvo::warning::buffer.push_back("WARNING: Setting number of iterations to " +
                                         std::to_string(chains) +
                                         "\n         to match number of chains requested.");
    }

    // Every chain keeps at least one number per burn-in and post-burn-in
    // iteration, and a sampler of its own: counts whose stores cannot fit in
    // memory are refused before anything is allocated for them.
    {
        const double burnDraws = static_cast<double>(burn) * static_cast<double>(chains);
        const double drawBytes = 8.0 * (burnDraws + static_cast<double>(iterations));
        const double chainBytes = 4096.0 * static_cast<double>(chains);
        const char* counts = chainBytes >= drawBytes                    ? "CHAINS"
                             : burnDraws > static_cast<double>(iterations) ? "BURN and CHAINS"
                                                                         : "ITERATIONS";
        chain_detail::requireMemory(drawBytes + chainBytes, counts);
    }

    // 5. Heterogeneous residual variances need exactly one cluster level.
    if (hev) {
        if (clusterIds.size() > 1) {
            telvo::warning::buffer.push_back(
                "WARNING: Heterogeneous residual variance is only available in two-level models.\n"
                "         Implementing homogenous residual variance.");
            hev = false;
        } else if (clusterIds.empty()) {
            telvo::warning::buffer.push_back(
                "WARNING: Ignoring heterogeneous residual variance in OPTIONS command.\n"
                "         Estimating a single-level model.");
            hev = false;
        }
    }

    // 6. Processors: the hardware thread count is the default and the upper
    // bound. A platform that cannot tell its count gets one thread by default
    // and has no bound, so the chains always have a thread to run on.
    const std::uint32_t hardware = std::thread::hardware_concurrency();
    if (hardware == 0) {
        if (processors == UINT32_MAX) processors = 1;
    } else {
        if (processors == UINT32_MAX) processors = hardware;
        if (hardware < processors) {
            const std::string h = std::to_string(hardware);
            telvo::warning::buffer.push_back("WARNING: Maximum number of processors allowed is " + h +
                                             "\n         This is based on your hardware specifications."
                                             "\n         Setting the processors to " +
                                             h + ".");
            processors = hardware;
        }
    }
    // The summaries after the chains take one thread per chain (at most the
    // processors), so that they cost about what one chain's share costs alone.
    telvo::Summary::threads = std::max<std::uint32_t>(1, std::min(processors, chains));

    // 7. No file that the run writes may be the input file, the data file or
    // another file of the same run (under BYGROUP the files named by the
    // groups' values are checked again once the groups are known). The data
    // file must be readable.
    checkWrittenFiles(nullptr);
    if (!dataFile.empty()) {
        std::ifstream in(dataFile);
        if (!in.is_open()) throw telvo::error("ERROR: File \"" + dataFile + "\" cannot be found.");
    }

    // 8. Every SAVE path must be writable; a "*" stands for a number that
    // each imputation (or BY group) puts in its place.
    for (const std::string& key : saveKeys) {
        const std::string& p = path(key.c_str());
        if (p.empty()) continue;
        std::string probe = p;
        if (p.find('*') != std::string::npos) {
            boost::algorithm::replace_all(probe, "*", "1");
        } else if (key == "separate") {
            throw telvo::error("ERROR: Please place an asterisk (*) when saving separate files.");
        } else if (!byGroup.empty() && key != "stacked" && key != "stacked0") {
            throw telvo::error("ERROR: Please place an asterisk (*) in filepath when\n       saving " +
                               key + " with BYGROUP command.");
        }
        probeWritable(probe);
    }

    // 9. The list of the separate imputation files, named as they will be
    // written but without their folder.
    if (!path("separate").empty() && nimps != -1) {
        const std::string& separate = path("separate");
        const std::string listName = boost::algorithm::replace_all_copy(separate, "*", "list");
        std::ofstream list(listName, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!list.is_open()) throw cannotCreate(listName);
        const std::size_t slash = separate.find_last_of("/\\");
        const std::string base = slash == std::string::npos ? separate : separate.substr(slash + 1);
        for (std::int32_t i = 1; i <= nimps; ++i)
            list << boost::algorithm::replace_all_copy(base, "*", std::to_string(i)) << "\n";
        list.close();
        if (list.fail()) throw cannotCreate(listName);
    }

    // 10. The BYGROUP variable splits the data; it cannot be modelled.
    if (!byGroup.empty()) {
        if (anySameName(ordinalNames, byGroup))
            throw telvo::error("ERROR: BYGROUP variable is in ORDINAL command.\n");
        if (anyNominal(nominalNames, byGroup))
            throw telvo::error("ERROR: BYGROUP variable is in NOMINAL command.\n");
        if (anySameName(countNames, byGroup))
            throw telvo::error("ERROR: BYGROUP variable is in COUNT command.\n");
    }

    // 11. The time variable orders the observations; it cannot be modelled.
    if (!timeId.empty()) {
        if (anySameName(ordinalNames, timeId))
            throw telvo::error("ERROR: Time variable is in ORDINAL command.\n");
        if (anyNominal(nominalNames, timeId))
            throw telvo::error("ERROR: Time variable is in NOMINAL command.\n");
        if (anySameName(countNames, timeId))
            throw telvo::error("ERROR: Time variable is in COUNT command.\n");
        if (anySameName(clusterIds, timeId))
            throw telvo::error("ERROR: Time variable is in CLUSTERID command.\n");
    }

    // 12. Dropout indicators are defined over time.
    if (!dropoutNames.empty() && timeId.empty())
        throw telvo::error("ERROR: DROPOUT command requires specification of time variable.\n"
                           "       Name the variable that numbers the occasions of a series\n"
                           "       with the TIMEID command, for example 'TIMEID: t;'.\n");

    // 13. Commands that need the latent framework or a model.
    if (!hasModel) {
        if (!fixedNames.empty() && !latent)
            throw telvo::error(
                "ERROR: The FIXED command is only available for the latent means framework.\n"
                "       Use the keyword \"latent\" on the OPTIONS command to specify this framework.");
        if (!simpleStatements.empty())
            throw telvo::error(
                "ERROR: The SIMPLE command is not available with the FCS command.\n"
                "       Use the MODEL command to specify model-based imputation.");
        if (!waldTests.empty())
            throw telvo::error(
                "ERROR: The WALDTEST command is not available with the FCS command.\n"
                "       Use the MODEL command to specify model-based imputation.");
    } else if (!latent) {
        throw telvo::error(
            "ERROR: MODEL Command is no longer supported for noclmean/manifest.\n"
            "       Please use Telvo Version 2.2.2 for this or contact support.");
    }

    // 14. Centering.
    if ((!grandMeanNames.empty() || !groupMeanNames.empty()) && !latent)
        throw telvo::error(
            "ERROR: The CENTERING command is only available for the latent means framework.\n"
            "       Use the keyword \"latent\" on the OPTIONS command to specify this framework.");
    if (!groupMeanNames.empty() && clusterIds.empty())
        throw telvo::error("ERROR: Cannot perform cluster-wise centering (CWC) in a single-level model.");

    // 15. Saved extras of the latent framework and of the models.
    if (saveLatent && !latent)
        throw telvo::error(
            "ERROR: Latent saving requsted, but manifest framework specified.\n"
            "       Add the 'latent' keyword to options line.");
    if (savePredicted && !hasModel && !latent)
        throw telvo::error(
            "ERROR: Predicted score saving requsted, but no model is specified.\n"
            "       Need to specify model with MODEL command.");
    if (saveResidual && !hasModel && !latent)
        throw telvo::error(
            "ERROR: Residual score saving requsted, but no model is specified.\n"
            "       Need to specify model with MODEL command.");

    // 16. The predictor-variance prior exists only in the latent framework.
    if (latent && predictorPrior == -1) {
        predictorPrior = 1;
    } else if (!latent && predictorPrior != -1) {
        telvo::warning::buffer.push_back("WARNING: Ignoring keyword \"xprior" +
                                         std::to_string(predictorPrior) +
                                         "\". This command is for latent means only.");
        predictorPrior = -1;
    }

    // 17. Named random effects belong to models.
    if (!randomEffectStatements.empty() && !hasModel && !latent)
        throw telvo::error(
            "ERROR: Cannot specify RANDOMEFFECT command with FCS command.\n"
            "       Need to specify model with MODEL command.");

    // 18. Variable names: characters of the formula language, reserved
    // names and endings, and names used twice.
    if (!variableNames.empty()) {
        std::vector<std::string> names = variableNames;
        appendLevelNames(latentNames, names);
        appendLevelNames(phantomNames, names);
        telvo::setup::checkVariableNames(names, [this](const std::string& name) { return variableNameLine(name); });
    }

    // 19. Sampling weights.
    if (!weightNames.empty()) {
        if (clusterIds.size() > 1)
            throw telvo::error("ERROR: Sampling weights are unavailable for three-level models.");
        if (!groupMeanNames.empty() || !grandMeanNames.empty())
            throw telvo::error(
                "ERROR: The CENTER command is not supported with sampling weights.\n"
                "       You must manually specify centering directly in the\n"
                "       MODEL command. See User Guide for examples.");
    }
    for (const std::string& id : clusterIds)
        if (anySameName(weightNames, id))
            throw telvo::error("ERROR: A variable (" + id +
                               ") is listed as an identifier variable and as a sampling weight.");

    // 20. The manifest engine keeps neither residual correlations nor
    // descriptives of the imputed data.
    if (framework == 0 || framework == 1) {
        chain_info::compute_corrs = false;
        chain_info::compute_descr = false;
    }
}
