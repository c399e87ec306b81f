// The OPTIONS command and the "ALGORITHMIC OPTIONS SPECIFIED:" section of the
// report that shows the framework, the sampler and the default priors in force.

#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>

#include "app/application.hpp"
#include "app/error.hpp"
#include "app/input_file.hpp"
#include "chains/chain_info.hpp"
#include "data/parsing.hpp"
#include "data/patterns.hpp"
#include "model/model_grammar.hpp"
#include "sem/categorical_priors.hpp"
#include "sem/defaults.hpp"
#include "sem/estimator.hpp"
#include "sem/outcome.hpp"

namespace {

// One row of the keyword table: the words that select it and its effect.
struct option_row {
    // Aliases with the same effect. They are matched without regard to case, so the mixed spelling
    // in the table matters only where the keywords are listed in an error.
    std::vector<const char*> words;
    // Receives the InputFile being filled. Rows that leave the parameter unnamed set process-wide
    // switches instead, so their effect is not confined to that object.
    std::function<void(InputFile&)> apply;
};

// The table is built on the first call and shared afterwards, which lets parseOptions keep a
// pointer to a row while it works. The order of rows is also the order in which the error message
// lists the keywords.
const std::vector<option_row>& optionTable() {
    static const std::vector<option_row> table = {
        {{"hov", "homogeneous"}, [](InputFile& f) { f.hev = false; }},
        {{"hev", "heterogeneous"}, [](InputFile& f) { f.hev = true; }},
        {{"nomean", "noclmean"}, [](InputFile& f) { f.framework = 0; }},
        {{"manifest"}, [](InputFile& f) { f.framework = 1; }},
        {{"latent"}, [](InputFile& f) { f.framework = 2; }},
        {{"prior1resvar"}, [](InputFile& f) { f.residualPrior = 1, f.residualPriorSet = true; }},
        {{"prior2resvar"}, [](InputFile& f) { f.residualPrior = 2, f.residualPriorSet = true; }},
        {{"prior3resvar"}, [](InputFile& f) { f.residualPrior = 3, f.residualPriorSet = true; }},
        {{"prior1raneff"},
         [](InputFile& f) { f.randomEffectPrior = 1, f.randomEffectPriorSet = true; }},
        {{"prior2raneff"},
         [](InputFile& f) { f.randomEffectPrior = 2, f.randomEffectPriorSet = true; }},
        {{"prior3raneff"},
         [](InputFile& f) { f.randomEffectPrior = 3, f.randomEffectPriorSet = true; }},
        // The general prior words give way to the explicit ones, whatever
        // their order in the file.
        {{"prior1"},
         [](InputFile& f) {
             // The flags make the result independent of order. With "prior2resvar prior1" the
             // residual prior stays 2 and only the random-effect prior becomes 1; with "prior1
             // prior2resvar" both become 1 and then the residual prior is overwritten with 2.
             if (!f.residualPriorSet) f.residualPrior = 1;
             if (!f.randomEffectPriorSet) f.randomEffectPrior = 1;
         }},
        {{"prior2"},
         [](InputFile& f) {
             if (!f.residualPriorSet) f.residualPrior = 2;
             if (!f.randomEffectPriorSet) f.randomEffectPrior = 2;
         }},
        {{"prior3"},
         [](InputFile& f) {
             // The general words leave the flags unset, so among themselves the last one wins:
             // "prior1 prior3" ends with 3 for both priors.
             if (!f.residualPriorSet) f.residualPrior = 3;
             if (!f.randomEffectPriorSet) f.randomEffectPrior = 3;
         }},
        {{"psr"}, [](InputFile& f) { f.psr = true; }},
        {{"nopsr"}, [](InputFile& f) { f.psr = false; }},
        {{"tuneinfo"}, [](InputFile& f) { f.tuneInfo = true, f.tuneSuppress = false; }},
        {{"notuneinfo"}, [](InputFile& f) { f.tuneInfo = false; }},
        {{"GIBBS"}, [](InputFile& f) { f.mice = false; }},
        {{"MICE"}, [](InputFile& f) { f.mice = true; }},
        {{"xprior1"}, [](InputFile& f) { f.predictorPrior = 1; }},
        {{"xprior2"}, [](InputFile& f) { f.predictorPrior = 2; }},
        {{"xprior3"}, [](InputFile& f) { f.predictorPrior = 3; }},
        {{"norandomstarts"}, [](InputFile& f) { f.randomStarts = false; }},
        {{"randomstarts"}, [](InputFile& f) { f.randomStarts = true; }},
        {{"covariatemodel", "covmdl"}, [](InputFile& f) { f.covariateModel = true; }},
        {{"scientific", "scien"}, [](InputFile& f) { f.scientific = true; }},
        {{"noscientific", "noscien"}, [](InputFile& f) { f.scientific = false; }},
        {{"savelatent"}, [](InputFile& f) { f.saveLatent = true; }},
        {{"saveresid", "saveresidual", "saveresiduals"}, [](InputFile& f) { f.saveResidual = true; }},
        {{"savepred", "savepredicted"}, [](InputFile& f) { f.savePredicted = true; }},
        {{"labels", "pinfo", "label"}, [](InputFile& f) { f.labels = true; }},
        {{"saveVariableNames", "saveVarNames"}, [](InputFile& f) { f.saveVariableNames = true; }},
        {{"listwise"}, [](InputFile& f) { f.listwise = true; }},
        {{"freeloadings", "freeloading"},
         [](InputFile&) { telvo::sem::defaults::freeloadings = true; }},
        {{"disable_dic"}, [](InputFile&) { chain_info::compute_DIC = false; }},
        {{"use_phantom"}, [](InputFile&) { telvo::sem::defaults::optimize_models = false; }},
        {{"resid_corrs"}, [](InputFile&) { chain_info::compute_corrs = true; }},
        {{"disable_corrs"}, [](InputFile&) { chain_info::compute_corrs = false; }},
        {{"disable_descr", "disable_descriptive"},
         [](InputFile&) { chain_info::compute_descr = false; }},
        {{"allpatterns", "allpat"}, [](InputFile&) { telvo::patterns::print_all = true; }},
        {{"nodrop"}, [](InputFile& f) { f.noDrop = true; }},
    };
    return table;
}

const char* covariancePriorText(int code) {
    switch (code) {
        case 1: return "Identity matrix, df = p + 1 (PRIOR1)";
        case 2: return "Zero matrix, df = -(p + 1) (PRIOR2)";
        case 3: return "Zero matrix, df = 0 (PRIOR3)";
    }
    // A code outside 1 to 3 gives an empty text, so the report line keeps its label and shows no
    // value.
    return "";
}

const char* predictorPriorText(int code) {
    switch (code) {
        case 1: return "Unit sum of squares, df = 2 (XPRIOR1)";
        case 2: return "Zero sum of squares, df = -2 (XPRIOR2)";
        case 3: return "Zero sum of squares, df = 0 (XPRIOR3)";
    }
    return "";
}

// The prior variance as the note prints it: a whole value with ".0" after its
// digits, any other value in fixed notation.
std::string priorVarianceText(double v) {
    // The finiteness and range tests must come before the cast, because converting NaN, an
    // infinity or a value outside the 32-bit range to an integer is undefined. So 5 becomes "5.0",
    // while 2.5 fails the comparison and is printed as "2.500000".
    if (std::isfinite(v) && std::fabs(v) < 2147483648.0 &&
        v == static_cast<double>(static_cast<std::int32_t>(v)))
        return std::to_string(static_cast<std::int32_t>(v)) + ".0";
    char text[64];
    std::snprintf(text, sizeof text, "%f", v);
    return text;
}

// Only the entries of the list are lowered here; the caller must pass lowerName in lower case
// already or nothing will match.
bool listed(const std::vector<std::string>& names, const std::string& lowerName) {
    for (const std::string& n : names)
        if (telvo::to_lower(n) == lowerName) return true;
    return false;
}

}  // namespace

// Tells printOptions whether any part of the run uses residualPrior. It looks at the blocks first
// and then at the outcomes left over, and returns at the first user it finds.
bool InputFile::residualPriorApplies() const {
    // Without MODEL statements the imputation models' residual variances take it.
    if (modelStatements.empty()) return true;
    const telvo::sem::statement_outline o = telvo::sem::outline(modelStatements);
    // A block in which some member has a variance model draws its variances
    // and correlations under flat priors; any other block takes the prior.
    std::set<std::string> inScaleBlock;
    for (const auto& block : o.blocks) {
        bool scale = false;
        for (const auto& member : block) scale = scale || o.varianceModels.count(member) > 0;
        if (!scale) return true;
        // Only blocks with a variance model get this far. All their members are recorded, not just
        // the one with the model: if y1 and y2 share a block and y1 has a variance model, y2 is
        // skipped below as well.
        inScaleBlock.insert(block.begin(), block.end());
    }
    // An outcome outside a block takes it unless its residual variance is
    // fixed by its kind (ordinal, logistic), has its own prior (count,
    // nominal) or is a variance model.
    for (const std::string& y : o.outcomes) {
        if (inScaleBlock.count(y) > 0 || o.varianceModels.count(y) > 0 || o.logistic.count(y) > 0) continue;
        if (listed(ordinalNames, y) || listed(countNames, y)) continue;
        // The nominal variables are held as structs with a name and a reference, so listed()
        // cannot search them and the comparison is written out.
        bool nominal = false;
        for (const auto& n : nominalNames) nominal = nominal || telvo::to_lower(n.name) == y;
        if (!nominal) return true;
    }
    // Reached when each outcome was ruled out, or when there were none, and no block takes the
    // prior.
    return false;
}

// Chooses between two wordings of the note on categorical priors in printOptions: whether a
// regression of this run takes that prior, or only the predictor models do. It answers false at
// once without MODEL statements or outside framework 2.
bool InputFile::categoricalRegressionInRun() const {
    if (framework != 2 || modelStatements.empty()) return false;
    // An ordinal outcome with a variance model draws its coefficients under a
    // flat prior; every other ordinal or nominal outcome takes the categorical
    // prior.
    const telvo::sem::statement_outline o = telvo::sem::outline(modelStatements);
    // A variable declared ordinal counts only if it is also an outcome of some model. One used
    // purely as a predictor does not make the answer true.
    for (const std::string& name : ordinalNames) {
        const std::string y = telvo::to_lower(name);
        if (o.outcomes.count(y) != 0 && o.varianceModels.count(y) == 0) return true;
    }
    for (const nominal_name& item : nominalNames)
        if (o.outcomes.count(telvo::to_lower(item.name)) != 0) return true;
    return false;
}

// Applies the words in the order given, so of two words that set the same field the later one
// wins: "hov hev" ends with hev true. An unknown word throws, and the words before it have by then
// taken effect.
void InputFile::parseOptions(const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        const option_row* found = nullptr;
        for (const option_row& row : optionTable()) {
            // There is no exit from this inner loop because a match on any alias yields the same
            // row; the search stops after the row is finished.
            for (const char* keyword : row.words)
                if (boost::algorithm::iequals(word, keyword)) found = &row;
            if (found) break;
        }
        if (found == nullptr) {
            // Aliases are gathered along with the main words, so the suggestion can be whichever
            // spelling lies nearest to what was typed.
            std::vector<std::string> keywords;
            for (const option_row& row : optionTable())
                keywords.insert(keywords.end(), row.words.begin(), row.words.end());
            // A close keyword is named alone; otherwise the whole list.
            const telvo::nearest_word nearest = telvo::nearestWord(word, keywords);
            throw telvo::error("ERROR: Do not recognize keyword \"" + word + "\" in OPTIONS command.\n       " +
                               (nearest.close ? "Did you mean \"" + nearest.word + "\"?"
                                              : "The OPTIONS keywords are:\n       " +
                                                    telvo::wrappedList(keywords) + "."));
        }
        found->apply(*this);
    }
}

// Writes the settings as they stand at the moment of the call, including process-wide switches, so
// it has to run after the commands that change them. Application::fp must already be open for
// writing.
void InputFile::printOptions() const {
    FILE* f = Application::fp;
    const bool models = !modelStatements.empty();

    std::fprintf(f, "\nALGORITHMIC OPTIONS SPECIFIED:\n\n");

    const char* method = "Fully conditional specification";
    // Framework 2 is the only one whose method name depends on whether there are MODEL statements;
    // 0 and 1 share the text above.
    if (framework == 2)
        method = models ? "Fully Bayesian model-based" : "Latent Fully conditional specification";
    std::fprintf(f, "  Imputation method:                 %s\n", method);

    std::string algorithm;
    if (!models) {
        // The MICE keyword counts only outside framework 2. With the latent framework and no
        // models the report names the Gibbs sampler even if mice is true.
        algorithm = mice && framework != 2 ? "MICE sampler (MICE)" : "Gibbs sampler (GIBBS)";
    } else {
        algorithm = telvo::sem::estimator::Outcome::ess_sampler
                        ? "Full conditional ESS sampler with Metropolis steps"
                        : "Full conditional Metropolis sampler";
        // The suffix continues on a second line under the value column.
        if (telvo::sem::Estimator::use_autosolver)
            algorithm += " with\n" + std::string(39, ' ') + "Auto-Derived Conditional Distributions";
    }
    std::fprintf(f, "  MCMC algorithm:                    %s\n", algorithm.c_str());

    std::fprintf(f, "  Default Priors:\n");
    // The latent framework without models has a single prior line, governed by the predictor
    // prior; the covariance priors are not shown for it.
    if (framework == 2 && !models) {
        std::fprintf(f, "    Variances:                       %s\n", predictorPriorText(predictorPrior));
    } else {
        // Without cluster identifiers there are no random effects to give a prior to, so the
        // chosen code is not shown.
        std::fprintf(f, "    Multilevel covariance matrices:  %s\n",
                     clusterIds.empty() ? "Not applicable, single-level imputation"
                                        : covariancePriorText(randomEffectPrior));
        // The line is left out when nothing in the run draws under this prior, so that the report
        // does not name a prior without effect.
        if (residualPriorApplies())
            std::fprintf(f, "    Outcome covariance matrices:     %s\n", covariancePriorText(residualPrior));
        // Inside this branch framework 2 implies that there are MODEL statements, since the case
        // without them was handled above.
        if (framework == 2)
            std::fprintf(f, "    Predictor model variances:       %s\n",
                         predictorPriorText(predictorPrior));
    }
    // Whether starting values are the same or random is a comparison between chains, so a single
    // chain gets no line.
    if (chains > 1)
        std::fprintf(f, "  Chain Starting Values:             %s\n",
                     randomStarts ? "Random starting values" : "Same starting values");
    std::fprintf(f, "\n");
    std::fflush(f);

    if (!ordinalNames.empty() || !nominalNames.empty()) {
        const double v = telvo::sem::getCategoricalPriors();
        std::string note = "\n  NOTE: The default prior for regression coefficients \n"
                           "        in categorical models is 'normal( 0.0, " +
                           priorVarianceText(v) + ")'";
        // Three cases: outside framework 2 the prior is not used by the ordinal and nominal
        // models, in framework 2 it is used by a categorical outcome's regression, or else by
        // predictor models alone.
        if (framework != 2) {
            note += "\n        The ordinal and nominal models of this imputation do not take it:\n"
                    "        their coefficients and thresholds have flat priors.";
        } else if (categoricalRegressionInRun()) {
            // The prior holds the intercept too, on the data's scale: predictors
            // far from 0 move the intercept where the prior binds. A widening
            // is offered only where it widens.
            note += "\n        It covers the intercept and every coefficient on the data's scale,\n"
                    "        so predictors far from 0 draw the estimates towards 0: centre them\n";
            // At a variance of 5 both remedies are offered. At exactly 1000 or above the suggested
            // setting would widen nothing, so centring is the only advice left.
            note += v < 1000.0 ? "        (CENTER) or widen the prior ('DEBUG: categorical_prior = 1000;')."
                               : "        (CENTER).";
        } else {
            note += "\n        No regression model of this run takes it: it serves only the predictor\n"
                    "        models of ordinal and nominal variables.";
        }
        // The note is passed as an argument and not as the format, so its text is printed
        // literally whatever characters it contains.
        std::fprintf(f, "%s\n", note.c_str());
    }
    // Stands outside the condition, so the pointer to 'pinfo' closes the section with or without
    // categorical variables.
    std::fprintf(f, "%s\n", "\n  NOTE: For complete list of priors include 'pinfo' in the options.");
}
