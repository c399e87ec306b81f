// The OPTIONS command and the algorithmic options section of the report.

#include <functional>

#include "settings_test_support.hpp"

namespace {

using Options = SettingsTest;

// Each row is parsed as one OPTIONS statement from restored settings, so a result depends on that
// row's words and their order alone.
TEST_F(Options, WordsSetTheirSettingsAndALaterWordWins) {
    struct row {
        const char* words;
        // Checks the outcome once the row has been read. Settings kept on the file are reached
        // through the argument; the lambdas that leave it unnamed look at process-wide variables
        // instead.
        std::function<bool(const InputFile&)> holds;
    };
    // The framework is 0 for noclmean, 1 for manifest and 2 for latent, and the last such word
    // decides. The word notuneinfo depends on what came before: after tuneinfo it merely cancels
    // it, leaving both flags false, while alone it sets tuneSuppress.
    const row rows[] = {
        {"Latent HEV", [](const InputFile& f) { return f.framework == 2 && f.hev; }},
        {"heterogeneous homogeneous", [](const InputFile& f) { return !f.hev; }},
        {"noclmean", [](const InputFile& f) { return f.framework == 0; }},
        {"nomean latent manifest", [](const InputFile& f) { return f.framework == 1; }},
        // The explicit resvar and raneff words win over prior1..prior3 in any order.
        {"prior3raneff prior1",
         [](const InputFile& f) { return f.randomEffectPrior == 3 && f.residualPrior == 1; }},
        {"prior1 prior3raneff",
         [](const InputFile& f) { return f.randomEffectPrior == 3 && f.residualPrior == 1; }},
        {"prior2raneff prior3",
         [](const InputFile& f) { return f.randomEffectPrior == 2 && f.residualPrior == 3; }},
        {"PRIOR1RESVAR prior3",
         [](const InputFile& f) {
             // The plain word prior3 would set both priors to 3, but the explicit resvar word
             // keeps the residual prior at 1 although it comes first. Only the explicit word
             // raises a Set flag, so randomEffectPriorSet stays false.
             return f.residualPrior == 1 && f.residualPriorSet && f.randomEffectPrior == 3 &&
                    !f.randomEffectPriorSet;
         }},
        {"nopsr", [](const InputFile& f) { return !f.psr; }},
        {"nopsr psr", [](const InputFile& f) { return f.psr; }},
        {"tuneinfo notuneinfo", [](const InputFile& f) { return !f.tuneInfo && !f.tuneSuppress; }},
        {"notuneinfo", [](const InputFile& f) { return !f.tuneInfo && f.tuneSuppress; }},
        {"mice", [](const InputFile& f) { return f.mice; }},
        {"MICE Gibbs", [](const InputFile& f) { return !f.mice; }},
        {"xprior2", [](const InputFile& f) { return f.predictorPrior == 2; }},
        {"norandomstarts", [](const InputFile& f) { return !f.randomStarts; }},
        {"norandomstarts randomstarts", [](const InputFile& f) { return f.randomStarts; }},
        {"covmdl", [](const InputFile& f) { return f.covariateModel; }},
        {"noscientific scientific", [](const InputFile& f) { return f.scientific; }},
        {"scien noscien", [](const InputFile& f) { return !f.scientific; }},
        {"savelatent saveresiduals savepredicted",
         [](const InputFile& f) { return f.saveLatent && f.saveResidual && f.savePredicted; }},
        {"pinfo", [](const InputFile& f) { return f.labels; }},
        {"SAVEVARNAMES", [](const InputFile& f) { return f.saveVariableNames; }},
        {"listwise nodrop", [](const InputFile& f) { return f.listwise && f.noDrop; }},
        {"freeloading", [](const InputFile&) { return telvo::sem::defaults::freeloadings; }},
        {"disable_dic", [](const InputFile&) { return !chain_info::compute_DIC; }},
        {"use_phantom", [](const InputFile&) { return !telvo::sem::defaults::optimize_models; }},
        {"disable_corrs", [](const InputFile&) { return !chain_info::compute_corrs; }},
        {"disable_corrs resid_corrs", [](const InputFile&) { return chain_info::compute_corrs; }},
        {"disable_descriptive", [](const InputFile&) { return !chain_info::compute_descr; }},
        {"allpat", [](const InputFile&) { return telvo::patterns::print_all; }},
    };
    for (const row& r : rows) {
        // Several options write to process-wide variables such as chain_info::compute_corrs, which
        // outlive the file object. Without this call, a row that switches one off would leak into
        // the rows after it.
        settings.restore();
        auto file = read(std::string("OPTIONS: ") + r.words + ";");
        EXPECT_TRUE(r.holds(*file)) << r.words;
    }
}

TEST_F(Options, StatementsActInFileOrder) {
    // Reading in order ends with noscientific and latent. Reading in reverse would end with
    // scientific and manifest, so both checks below would notice a changed order. The lower-case
    // keyword in the last statement has to be recognised as well.
    auto file = read("OPTIONS: scientific; OPTIONS: noscientific manifest; options: latent;");
    EXPECT_FALSE(file->scientific);
    EXPECT_EQ(file->framework, 2);
}

// Checks the failure from two sides: first the full message for a statement read from a file, with
// the word in its original case and the line number, then the state left behind by a direct call
// to parseOptions.
TEST_F(Options, UnknownWordStopsAfterTheWordsBeforeIt) {
    // The message lists every keyword of the table, in its order.
    EXPECT_EQ(errorOf("OPTIONS: nomean Foo hev;"),
              "ERROR: Do not recognize keyword \"Foo\" in OPTIONS command.\n"
              "       The OPTIONS keywords are:\n"
              "       hov, homogeneous, hev, heterogeneous, nomean, noclmean, manifest,\n"
              "       latent, prior1resvar, prior2resvar, prior3resvar, prior1raneff,\n"
              "       prior2raneff, prior3raneff, prior1, prior2, prior3, psr, nopsr,\n"
              "       tuneinfo, notuneinfo, GIBBS, MICE, xprior1, xprior2, xprior3,\n"
              "       norandomstarts, randomstarts, covariatemodel, covmdl, scientific, scien,\n"
              "       noscientific, noscien, savelatent, saveresid, saveresidual,\n"
              "       saveresiduals, savepred, savepredicted, labels, pinfo, label,\n"
              "       saveVariableNames, saveVarNames, listwise, freeloadings, freeloading,\n"
              "       disable_dic, use_phantom, resid_corrs, disable_corrs, disable_descr,\n"
              "       disable_descriptive, allpatterns, allpat, nodrop.\n"
              "       The statement begins on line 1 of the input file.");
    // An object to call parseOptions on is needed, and it has to survive the exception so that its
    // fields can be inspected. The input has no data or model statement, hence the unchecked
    // construction.
    InputFile record(write("OPTIONS: ;"), InputFile::validation::unchecked);
    std::filesystem::current_path(launch);
    EXPECT_THROW(record.parseOptions({"manifest", "foo", "hev"}), telvo::error);
    // Words take effect one by one and are not rolled back: manifest, before the unknown word, has
    // set the framework to 1, while hev, after it, was not reached.
    EXPECT_EQ(record.framework, 1);
    EXPECT_FALSE(record.hev);
}

// The lines of a section from the imputation method down to the flush.
const std::string latentModelHead =
    "\nALGORITHMIC OPTIONS SPECIFIED:\n\n"
    "  Imputation method:                 Fully Bayesian model-based\n"
    "  MCMC algorithm:                    Full conditional Metropolis sampler with\n"
    "                                       Auto-Derived Conditional Distributions\n"
    "  Default Priors:\n";
// Closes each expected section in the two tests below, as none of their inputs gives the pinfo
// option. Its leading line break leaves a blank line after the text before it.
const std::string pinfoNote = "\n  NOTE: For complete list of priors include 'pinfo' in the options.\n";

// Compares whole sections, so the order of the lines, their alignment and the blank lines between
// them count as much as the chosen wording.
TEST_F(Options, SectionForEachFrameworkAndModelSource) {
    struct row {
        const char* input;
        // Changes process-wide settings that a row does not set through its input. It runs after
        // the restore and before the read; a row with nothing to change passes an empty function.
        std::function<void()> setUp;
        std::string section;
    };
    // The starting values line is expected with three chains or without a CHAINS statement, and
    // left out with CHAINS: 1. CLUSTERID turns the multilevel line from not applicable into a
    // named prior. In the last row one of seven settings is raised to 12 while six stay at 5, so
    // the printed mean is (12 + 6 * 5) / 7 = 6.0.
    const row rows[] = {
        {"DATA: d.csv; MODEL: y ~ x; SEED: 1; ITERATIONS: 10;", [] {},
         latentModelHead +
             "    Multilevel covariance matrices:  Not applicable, single-level imputation\n"
             "    Outcome covariance matrices:     Zero matrix, df = -(p + 1) (PRIOR2)\n"
             "    Predictor model variances:       Unit sum of squares, df = 2 (XPRIOR1)\n"
             "  Chain Starting Values:             Random starting values\n\n" +
             pinfoNote},
        {"DATA: d.csv; FCS: y x; SEED: 1; ITERATIONS: 10; CHAINS: 3; OPTIONS: norandomstarts xprior3;",
         [] {},
         "\nALGORITHMIC OPTIONS SPECIFIED:\n\n"
         "  Imputation method:                 Latent Fully conditional specification\n"
         "  MCMC algorithm:                    Gibbs sampler (GIBBS)\n"
         "  Default Priors:\n"
         "    Variances:                       Zero sum of squares, df = 0 (XPRIOR3)\n"
         "  Chain Starting Values:             Same starting values\n\n" +
             pinfoNote},
        {"DATA: d.csv; FCS: y x; CLUSTERID: id; SEED: 1; ITERATIONS: 10; CHAINS: 1;"
         "OPTIONS: nomean MICE prior1raneff prior3;",
         [] {},
         "\nALGORITHMIC OPTIONS SPECIFIED:\n\n"
         "  Imputation method:                 Fully conditional specification\n"
         "  MCMC algorithm:                    MICE sampler (MICE)\n"
         "  Default Priors:\n"
         "    Multilevel covariance matrices:  Identity matrix, df = p + 1 (PRIOR1)\n"
         "    Outcome covariance matrices:     Zero matrix, df = 0 (PRIOR3)\n\n" +
             pinfoNote},
        // MICE is a word of the manifest framework; the latent FCS sampler is Gibbs.
        {"DATA: d.csv; FCS: y; SEED: 1; ITERATIONS: 10; CHAINS: 1; OPTIONS: MICE;", [] {},
         "\nALGORITHMIC OPTIONS SPECIFIED:\n\n"
         "  Imputation method:                 Latent Fully conditional specification\n"
         "  MCMC algorithm:                    Gibbs sampler (GIBBS)\n"
         "  Default Priors:\n"
         "    Variances:                       Unit sum of squares, df = 2 (XPRIOR1)\n\n" +
             pinfoNote},
        {"DATA: d.csv; MODEL: y ~ x; SEED: 1; ITERATIONS: 10; CHAINS: 1; CLUSTERID: id;"
         "DEBUG: ess_sampler, use_autosolver false;",
         [] {},
         "\nALGORITHMIC OPTIONS SPECIFIED:\n\n"
         "  Imputation method:                 Fully Bayesian model-based\n"
         "  MCMC algorithm:                    Full conditional ESS sampler with Metropolis steps\n"
         "  Default Priors:\n"
         "    Multilevel covariance matrices:  Zero matrix, df = -(p + 1) (PRIOR2)\n"
         "    Outcome covariance matrices:     Zero matrix, df = -(p + 1) (PRIOR2)\n"
         "    Predictor model variances:       Unit sum of squares, df = 2 (XPRIOR1)\n\n" +
             pinfoNote},
        {"DATA: d.csv; MODEL: y ~ x; SEED: 1; ITERATIONS: 10; CHAINS: 1; ORDINAL: y;", [] {},
         latentModelHead +
             "    Multilevel covariance matrices:  Not applicable, single-level imputation\n"
             "    Predictor model variances:       Unit sum of squares, df = 2 (XPRIOR1)\n\n"
             "\n  NOTE: The default prior for regression coefficients \n"
             "        in categorical models is 'normal( 0.0, 5.0)'\n"
             "        It covers the intercept and every coefficient on the data's scale,\n"
             "        so predictors far from 0 draw the estimates towards 0: centre them\n"
             "        (CENTER) or widen the prior ('DEBUG: categorical_prior = 1000;').\n" +
             pinfoNote},
        {"DATA: d.csv; MODEL: y ~ x; SEED: 1; ITERATIONS: 10; CHAINS: 1; NOMINAL: y;"
         "DEBUG: categorical_prior 2.5;",
         [] {},
         latentModelHead +
             "    Multilevel covariance matrices:  Not applicable, single-level imputation\n"
             "    Predictor model variances:       Unit sum of squares, df = 2 (XPRIOR1)\n\n"
             "\n  NOTE: The default prior for regression coefficients \n"
             "        in categorical models is 'normal( 0.0, 2.500000)'\n"
             "        It covers the intercept and every coefficient on the data's scale,\n"
             "        so predictors far from 0 draw the estimates towards 0: centre them\n"
             "        (CENTER) or widen the prior ('DEBUG: categorical_prior = 1000;').\n" +
             pinfoNote},
        // The note prints the mean of the seven settings.
        {"DATA: d.csv; MODEL: y ~ x; SEED: 1; ITERATIONS: 10; CHAINS: 1; ORDINAL: y;",
         [] { telvo::sem::Logistic::priBeta = 12.0; },
         latentModelHead +
             "    Multilevel covariance matrices:  Not applicable, single-level imputation\n"
             "    Predictor model variances:       Unit sum of squares, df = 2 (XPRIOR1)\n\n"
             "\n  NOTE: The default prior for regression coefficients \n"
             "        in categorical models is 'normal( 0.0, 6.0)'\n"
             "        It covers the intercept and every coefficient on the data's scale,\n"
             "        so predictors far from 0 draw the estimates towards 0: centre them\n"
             "        (CENTER) or widen the prior ('DEBUG: categorical_prior = 1000;').\n" +
             pinfoNote},
    };
    // Written once before the loop, because the DATA statement of each row names the same file.
    write("1,2\n", "d.csv");
    for (const row& r : rows) {
        // The restore has to come first: after setUp it would undo the row's own change, and after
        // the read it would undo what the input had set.
        settings.restore();
        r.setUp();
        auto file = readChecked(r.input);
        EXPECT_EQ(optionsText(*file), r.section) << r.input;
    }
}

// The outcome covariance prior is named when some residual variance or block
// is drawn under it. The categorical note is printed wherever ORDINAL or
// NOMINAL names a variable; its advice on centring and widening only where
// some regression has an ordinal or nominal outcome that takes the prior, and
// the widening only while it widens.
TEST_F(Options, PriorsNamedOnlyWhereTheyApply) {
    // No row has a CLUSTERID statement, so the single-level line is the same throughout and can be
    // part of the fixed head.
    const std::string head = latentModelHead +
                             "    Multilevel covariance matrices:  Not applicable, single-level imputation\n";
    // Goes between head and tail when a row expects it. The line before and the line after do not
    // change, so its presence is the only difference it makes.
    const std::string outcomePrior = "    Outcome covariance matrices:     Zero matrix, df = -(p + 1) (PRIOR2)\n";
    // The second line break ends the list of priors with a blank line, which stays in place
    // whether or not a categorical note follows.
    const std::string tail = "    Predictor model variances:       Unit sum of squares, df = 2 (XPRIOR1)\n\n";
    // Common to both forms of the categorical note. The 5.0 is the default width, which holds here
    // because settings are restored before each row and no row sets categorical_prior.
    const std::string noteHead =
        "\n  NOTE: The default prior for regression coefficients \n"
        "        in categorical models is 'normal( 0.0, 5.0)'\n";
    // Second half of the note when some regression takes the categorical prior, and so can be
    // affected by predictors far from 0.
    const std::string advice =
        "        It covers the intercept and every coefficient on the data's scale,\n"
        "        so predictors far from 0 draw the estimates towards 0: centre them\n"
        "        (CENTER) or widen the prior ('DEBUG: categorical_prior = 1000;').\n";
    // Second half of the note when the prior reaches predictor models alone. Advice on centring
    // would have no regression to apply to, so this text replaces it rather than following it.
    const std::string noRegression =
        "        No regression model of this run takes it: it serves only the predictor\n"
        "        models of ordinal and nominal variables.\n";
    // The three forms of the note: absent when no variable is declared ordinal or nominal, with
    // advice when a regression takes the prior, and with the predictor-only remark otherwise.
    enum note { none, regression, predictorsOnly };
    struct row {
        const char* model;
        // True when the outcome covariance line is expected. It is independent of the note: an
        // ordinal y predicting a continuous x needs both the line, for x, and the predictor-only
        // remark, for y.
        bool outcome;
        note categorical;
    };
    // Neighbouring rows mostly differ in one respect. In the first two, dropping var(y) ~ 1 brings
    // the outcome line back. In the ordinal rows, moving y from the left of the tilde to the right
    // turns the advice into the predictor-only remark and adds the outcome line for x. A COUNT
    // outcome gets neither the line nor a note.
    const row rows[] = {
        // A scale block: every member's variance from a variance model or a
        // flat prior, its correlation flat.
        {"MODEL: y ~ 1; x ~ 1; var(y) ~ 1; y <-> x;", false, none},
        {"MODEL: y ~ 1; x ~ 1; y <-> x;", true, none},
        // A variance model in place of the residual variance.
        {"MODEL: yjt(y) ~ 1; var(y) ~ 1;", false, none},
        // An ordinal outcome with a variance model has flat coefficient
        // priors; one without takes the categorical prior.
        {"ORDINAL: y; MODEL: y ~ 1; var(y) ~ 1@0 x;", false, predictorsOnly},
        {"ORDINAL: y; MODEL: y ~ x;", false, regression},
        {"ORDINAL: y; MODEL: x ~ y;", true, predictorsOnly},
        {"NOMINAL: y; MODEL: x ~ y;", true, predictorsOnly},
        // A block of an ordinal and a continuous outcome takes the
        // inverse-Wishart prior.
        {"ORDINAL: y; MODEL: y ~ 1; x ~ 1; y <-> x;", true, regression},
        {"COUNT: y; MODEL: y ~ x;", false, none},
        {"ORDINAL: y; MODEL: logit(y) ~ x; y.missing ~ x;", false, regression},
        {"LATENT: f; ORDINAL: y x; MODEL: f -> y x;", true, regression},
        {"MODEL: (y x) ~ 1;", true, none},
    };
    write("1,2\n", "d.csv");
    for (const row& r : rows) {
        settings.restore();
        // The shared statements keep the sections comparable. CHAINS: 1 in particular keeps the
        // starting values line out, which the expected text does not contain.
        auto file = readChecked(std::string("DATA: d.csv; SEED: 1; ITERATIONS: 10; CHAINS: 1; ") + r.model);
        // This string hides the enum type of the same name inside the loop, but the enumerators
        // remain visible, so the comparisons still work. A row without a categorical variable adds
        // an empty string, leaving pinfoNote directly after the tail.
        const std::string note = r.categorical == none         ? std::string()
                                 : r.categorical == regression ? noteHead + advice
                                                               : noteHead + noRegression;
        // The pieces are joined in the order of the report: fixed head, optional outcome line,
        // predictor variances, categorical note, then the pinfo note. The model text is printed on
        // failure to identify the row.
        EXPECT_EQ(optionsText(*file), head + (r.outcome ? outcomePrior : "") + tail + note + pinfoNote)
            << r.model;
    }
    // Under a prior as wide as the widening, only the centring is offered.
    settings.restore();
    // The width equals the 1000 that the advice would suggest, which is the boundary case: an
    // equal width already counts as wide enough, not just a larger one.
    auto wide = readChecked(
        "DATA: d.csv; SEED: 1; ITERATIONS: 10; CHAINS: 1; ORDINAL: y; DEBUG: categorical_prior = 1000; MODEL: y ~ x;");
    // The full stop right after "(CENTER)" is what shows that the widening was left out, since the
    // longer advice continues there with "or widen". Searching for a part of the section leaves
    // its other lines to the rows above. A whole number is printed with one decimal, 1000.0,
    // whereas 2.5 appeared as 2.500000.
    EXPECT_NE(optionsText(*wide).find("in categorical models is 'normal( 0.0, 1000.0)'\n"
                                      "        It covers the intercept and every coefficient on the data's scale,\n"
                                      "        so predictors far from 0 draw the estimates towards 0: centre them\n"
                                      "        (CENTER).\n"),
              std::string::npos);

}

}  // namespace
