// The DEBUG command: its sub-commands, their values, the warning that lists
// every change, and its refusals.

#include <cmath>
#include <functional>

#include "settings_test_support.hpp"

namespace {

// The line that every error about a statement of a one-line input ends with.
const std::string line1 = "\n       The statement begins on line 1 of the input file.";

using Debug = SettingsTest;

// Ends with its own newline, and every item text starts with one, so a finished warning shows an
// empty line between this header and the first item. The tests add the closing newline themselves.
const std::string head = "WARNING: Using DEBUG command gives access to advanced internal options.\n";

// Each row runs one statement through the parser and then checks two things: that the setting
// really changed, and that the warning reports the change word for word. A new sub-command needs a
// row here with its exact wording.
TEST_F(Debug, EverySubcommandSetsItsSettingAndDescribesIt) {
    struct row {
        const char* statement;
        // Gets the parsed file because some settings, such as iccCutoff or tuneCheck, belong to
        // the InputFile object, while others are static members. Lambdas that leave the parameter
        // unnamed read static state.
        std::function<bool(const InputFile&)> set;
        const char* text;  // what the statement appends to the warning's first line
    };
    // Values are echoed as stored, not as typed: 0.05 comes back as 0.050000, FALSE as 0 and true
    // as 1. Rows with two keywords, such as "no_reduce, reduce_models", first move the switch away
    // and then back. A lone reduce_models would prove nothing, since that flag is already true
    // before any statement.
    const row rows[] = {
        {"ICCcutoff 0.05", [](const InputFile& f) { return f.iccCutoff == 0.05; },
         "\n         - Setting cutoff value of ICC to ignore level structure for a variable."
         "\n           ICCcutoff = 0.050000"},
        {"startsdispersion=2.5", [](const InputFile& f) { return f.startsDispersion == 2.5; },
         "\n         - Setting random starts dispersion factor.\n           startsdispersion = 2.500000"},
        {"undefcov", [](const InputFile& f) { return !f.checkUndefinedCovariance; },
         "\n         - Allowing undefined covariances due to the missing data patterns."},
        {"ess_sampler", [](const InputFile&) { return telvo::sem::estimator::Outcome::ess_sampler; },
         "\n         - Setting Phantom, Factor, and Normal variables to ESS sampler."},
        {"ess_sampler, metropolis_sampler",
         [](const InputFile&) { return !telvo::sem::estimator::Outcome::ess_sampler; },
         "\n         - Setting Phantom, Factor, and Normal variables to ESS sampler."
         "\n         - Setting Phantom, Factor, and Normal variables to metroplis-hasting sampler."},
        {"tunecheck 25", [](const InputFile& f) { return f.tuneCheck == 25u; },
         "\n         - Setting tuning check interval.\n           tunecheck = 25"},
        {"psr_interval 7", [](const InputFile&) { return telvo::Summary::interval == 7u; },
         "\n         - Setting psr print interval.\n           psr_interval = 7"},
        {"no_drop", [](const InputFile& f) { return !f.dropAllMissing; },
         "\n         - Allowing observations with all variables missing."},
        {"ess_max_niter 50",
         [](const InputFile&) { return telvo::sem::estimator::Outcome::ess_max_niter == 50u; },
         "\n         - Setting max iterations for ESS sampler.\n           ess_max_niter = 50"},
        {"trunc_norm_max_niter 9", [](const InputFile&) { return telvo::Random::trunc_norm_max_niter == 9u; },
         "\n         - Setting max iterations for truncated normal distribution draws."
         "\n           trunc_norm_max_niter = 9"},
        {"pg_max_niter 8", [](const InputFile&) { return telvo::Random::pg_max_niter == 8u; },
         "\n         - Setting max iterations for p\xC3\xB3lya-gamma distribution draws."
         "\n           pg_max_niter = 8"},
        {"debug_print",
         [](const InputFile&) {
             // One keyword drives three separate flags. Joining them with && makes the row fail as
             // soon as one of them is no longer switched on.
             return telvo::sem::estimator::constraint::print_debug &&
                    telvo::sem::tune_results::print_debug && Application::print_debug;
         },
         "\n         - Enabling printing of debug information."},
        {"categorical_prior 2.5",
         [](const InputFile&) {
             // The prior variance is copied into seven static members across the categorical
             // models, and all seven have to agree. Comparing with == is exact here because 2.5
             // has an exact binary form.
             return telvo::sem::Logistic::priBeta == 2.5 && telvo::sem::Ordinal::priBeta == 2.5 &&
                    telvo::sem::Rstar::priBeta == 2.5 && telvo::sem::OneVarNominal::muPrior == 2.5 &&
                    telvo::sem::OneVarOrdinal::muPrior == 2.5 &&
                    telvo::sem::NomComponent::gammaPrior == 2.5 &&
                    telvo::sem::OrdComponent::gammaPrior == 2.5;
         },
         "\n         - Setting prior variance for regression coefficients in categorical models."
         "\n           categorical_prior = 2.500000"},
        {"varnam_truncate 12", [](const InputFile&) { return telvo::VariableList::truncate == 12u; },
         "\n         - Setting variable name truncation point. This may cause printing issues with tables."
         "\n           varnam_truncate = 12"},
        {"no_reduce", [](const InputFile&) { return !telvo::sem::defaults::reduce_models; },
         "\n         - Disabling model combining."},
        {"no_reduce, reduce_models", [](const InputFile&) { return telvo::sem::defaults::reduce_models; },
         "\n         - Disabling model combining.\n         - Enabling model combining."},
        {"no_sort", [](const InputFile&) { return !telvo::sem::defaults::sort_models; },
         "\n         - Disabling model sorting."},
        {"no_sort, sort_models", [](const InputFile&) { return telvo::sem::defaults::sort_models; },
         "\n         - Disabling model sorting.\n         - Enabling model sorting."},
        {"no_optimize",
         [](const InputFile&) {
             // Model optimizing and draw optimizing are two flags behind one keyword, so both must
             // go off together.
             return !telvo::sem::defaults::optimize_models && !telvo::sem::Estimator::optimize_draws;
         },
         "\n         - Disabling model optimizing."},
        {"no_optimize, optimize_models",
         [](const InputFile&) {
             // The opposite keyword has to bring back both flags that no_optimize cleared, not
             // just the one its name suggests.
             return telvo::sem::defaults::optimize_models && telvo::sem::Estimator::optimize_draws;
         },
         "\n         - Disabling model optimizing.\n         - Enabling model optimizing."},
        {"allow_tune_fail", [](const InputFile&) { return !chain_info::crash_on_tune_fail; },
         "\n         - Enabling continuing when tuning fails."
         "\n           MCMC sampling will continue if algorithmic tuning"
         "\n           has not been achieved by the end of the burn-in period."},
        {"split_chain FALSE", [](const InputFile&) { return !telvo::Summary::splitChain; },
         "\n         - Setting PSR computation style.\n           split_chain = 0"},
        {"legacypsr", [](const InputFile&) { return !telvo::Summary::useRhat; },
         "\n         - Using legacy PSR for burn-in convergence diagnostic."},
        {"use_autosolver false", [](const InputFile&) { return !telvo::sem::Estimator::use_autosolver; },
         "\n         - Setting the use of analytical conditional solutions.\n           use_autosolver = 0"},
        {"print_fixed_values",
         [](const InputFile&) { return !telvo::Summary::supress_print && telvo::sem::Mcmc::print_fixed_values; },
         "\n         - Enabling printing of fixed parameters in the output."},
        {"multi_mh_max_iter 3", [](const InputFile&) { return telvo::sem::Multi::max_iter == 3u; },
         "\n         - Setting Max iterations before reject in the Multivariate"
         "\n           Models Metropolis Hastings draws.\n           multi_mh_max_iter = 3"},
        {"allow_multivariate", [](const InputFile&) { return telvo::Model::allow_multivariate; },
         "\n         - Enabling multivariate regression framework."},
        {"print_all_rcorr", [](const InputFile&) { return telvo::sem::Mcmc::print_all_rcorrs; },
         "\n         - Enabling printing of all residual correlations."},
        {"sort_rcorrs", [](const InputFile&) { return telvo::sem::Mcmc::sort_rcorrs; },
         "\n         - Enable sorting of residual correlations."},
        {"logvar_truncate -4", [](const InputFile&) { return telvo::sem::LogScale::trunc_point == -4.0; },
         "\n         - Setting log variance model's lower bound truncation point."
         "\n           logvar_truncate = -4.000000"},
        {"logvar_truncate -inf",
         [](const InputFile&) { return telvo::sem::LogScale::trunc_point == -HUGE_VAL; },
         "\n         - Setting log variance model's lower bound truncation point."
         "\n           logvar_truncate = -inf"},
        {"equal_time true", [](const InputFile&) { return InputFile::equal_time; },
         "\n         - Setting the use equal time scaling for time variable.\n           equal_time = 1"},
        {"drop_missing_time false", [](const InputFile&) { return !InputFile::drop_missing_time; },
         "\n         - Setting the dropping first and last missing observations."
         "\n           drop_missing_time = 0"},
        {"max_pat 4", [](const InputFile&) { return telvo::patterns::max_row_print == 4u; },
         "\n         - Setting max number of missing data patterns to print on a row.\n           max_pat = 4"},
        {"lag_burnin 12", [](const InputFile&) { return InputFile::lag_burnin == 12; },
         "\n         - Setting number of burn-in iterations for lagged variable initialization."
         "\n           lag_burnin = 12"},
        {"compact", [](const InputFile&) { return telvo::sem::Mcmc::compact_print; },
         "\n         - Enabling compact (narrower) parameter table output."},
    };
    // Rows are independent of each other and may be reordered, because each one starts from
    // restored settings and an empty warning buffer.
    for (const row& r : rows) {
        // Static settings outlive the InputFile of the previous row. Without this, the
        // reduce_models that the no_reduce row turned off would still be off in the rows after it,
        // and a check could pass on what an earlier row left behind.
        settings.restore();
        telvo::warning::buffer.messages.clear();
        // The result is kept in a variable because the next check dereferences it to read settings
        // stored in the file object.
        auto file = read(std::string("DEBUG: ") + r.statement + ";");
        EXPECT_TRUE(r.set(*file)) << r.statement;
        // Comparing the whole list, not just searching it, also catches a second, unexpected
        // warning. The streamed statement tells which row failed.
        EXPECT_EQ(warnings(), std::vector<std::string>{head + r.text + "\n"}) << r.statement;
    }
}

// Kept out of the table because it needs a different starting point: the flag is cleared by hand
// first, so the check can only pass if the keyword itself turns it on.
TEST_F(Debug, PrintIterationsComesBackAfterTheCommandLineClearedIt) {
    Application::print_iterations = false;
    read("DEBUG: print_iterations;");
    EXPECT_TRUE(Application::print_iterations);
}

// Covers a blank, a bare equals sign, an equals sign with blanks around it, and mixed case. Each
// form must give the same value and the same echoed line.
TEST_F(Debug, KeywordAndValueMayBeWrittenApartJoinedOrWithEqualsInAnyCase) {
    const char* forms[] = {"ICCcutoff 0.05", "ICCcutoff=0.05", "ICCcutoff = 0.05", "iccCUTOFF  =0.05"};
    for (const char* form : forms) {
        // Emptied for each form, since the check below expects exactly one message per statement.
        telvo::warning::buffer.messages.clear();
        auto file = read(std::string("DEBUG: ") + form + ";");
        EXPECT_DOUBLE_EQ(file->iccCutoff, 0.05) << form;
        // ASSERT rather than EXPECT, because the next line indexes element 0 and must not run on
        // an empty list.
        ASSERT_EQ(warnings().size(), 1u) << form;
        // The warning prints the keyword in its fixed spelling, ICCcutoff, even for the form typed
        // as iccCUTOFF. Refusals differ: they quote the word as it was typed.
        EXPECT_NE(warnings()[0].find("\n           ICCcutoff = 0.050000"), std::string::npos) << form;
    }
}

TEST_F(Debug, OneWarningPerStatementWithOneLinePerItem) {
    // The doubled comma and the blank before the semicolon leave empty items, which are skipped
    // without an error or a line in the warning.
    read("DEBUG: NO_SORT , no_reduce,, ; DEBUG: compact;");
    // Items are listed in the order they were typed, and the two statements give two separate
    // warnings, each with its own header, in input order.
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              head + "\n         - Disabling model sorting.\n         - Disabling model combining.\n",
                              head + "\n         - Enabling compact (narrower) parameter table output.\n"}));
    EXPECT_FALSE(telvo::sem::defaults::sort_models);
}

// A missing or unreadable value stops the input with an error that names the keyword and the kind
// of value it takes. The row with no_sort in front shows that a valid item before the bad one does
// not queue a warning either, unlike the unknown keyword tested further down.
TEST_F(Debug, ValuesThatDoNotReadAreRefusedNamingTheSubcommandWithoutAWarning) {
    const std::pair<const char*, const char*> rows[] = {
        {"DEBUG: tunecheck;", "ERROR: DEBUG subcommand 'tunecheck' needs a value: a whole number."},
        {"DEBUG: no_sort, trunc_norm_max_niter;",
         "ERROR: DEBUG subcommand 'trunc_norm_max_niter' needs a value: a whole number."},
        // A blank at the end of the item leaves an empty value, which does not read.
        {"DEBUG: tunecheck ;", "ERROR: DEBUG subcommand 'tunecheck' needs a value: a whole number."},
        {"DEBUG: use_autosolver;", "ERROR: DEBUG subcommand 'use_autosolver' needs a value: true or false."},
        {"DEBUG: split_chain yes;", "ERROR: DEBUG subcommand 'split_chain' takes true or false, not 'yes'."},
        {"DEBUG: use_autosolver flse;", "ERROR: DEBUG subcommand 'use_autosolver' takes true or false, not 'flse'."},
        {"DEBUG: ICCcutoff abc;", "ERROR: DEBUG subcommand 'ICCcutoff' takes a number, not 'abc'."},
        {"DEBUG: categorical_prior 1e309;",
         "ERROR: DEBUG subcommand 'categorical_prior' takes a number, not '1e309',\n"
         "       which is past the largest one (about 1.8e+308)."},
        {"DEBUG: tunecheck -3;", "ERROR: DEBUG subcommand 'tunecheck' takes a whole number from 0 to 4294967295, not '-3'."},
    };
    // The settings are not restored between rows, so the check after the loop covers the effect of
    // all the refused statements together.
    for (const auto& [input, message] : rows) {
        telvo::warning::buffer.messages.clear();
        // Stays empty when read does not throw, so an input that is wrongly accepted fails the
        // text comparison below instead of passing unnoticed.
        std::string text;
        bool debugError = false;
        try {
            read(input);
        } catch (const telvo::error_debug& e) {
            // This handler has to stand before the general one. Handlers are tried in order, so if
            // error_debug derives from error, the reverse order would catch it as a plain error
            // and debugError would never be set.
            text = e.what();
            debugError = true;
        } catch (const telvo::error& e) {
            text = e.what();
        }
        EXPECT_EQ(text, message + line1) << input;
        // A bad value must be reported as an ordinary error, not as error_debug, so code that
        // catches the two types separately sees which one it got.
        EXPECT_FALSE(debugError) << input;
        EXPECT_TRUE(warnings().empty()) << input;
    }
    // The value 1e309 is past the largest double, and its refusal must leave the prior at 5 rather
    // than store an infinity.
    EXPECT_EQ(telvo::sem::Ordinal::priBeta, 5.0);
}

// Surplus words do not stop the input. The setting is still applied, and a second warning quotes
// the words that were dropped, all of them joined as in '17 x'.
TEST_F(Debug, WordsAfterTheValueAreIgnoredWithAWarningNamingThem) {
    struct row {
        const char* statement;
        // Takes no file, unlike the predicate of the first table, so it can look only at static
        // settings.
        std::function<bool()> set;
        const char* warning;
    };
    const row rows[] = {
        {"NO_SORT 17", [] { return !telvo::sem::defaults::sort_models; },
         "WARNING: DEBUG subcommand 'NO_SORT' takes no value: '17' is ignored."},
        {"no_sort = 17 x", [] { return !telvo::sem::defaults::sort_models; },
         "WARNING: DEBUG subcommand 'no_sort' takes no value: '17 x' is ignored."},
        // A word that reads as "off" leaves the switch on: the warning says so.
        {"allow_tune_fail false", [] { return !chain_info::crash_on_tune_fail; },
         "WARNING: DEBUG subcommand 'allow_tune_fail' takes no value: 'false' is ignored and the setting\n"
         "         is on. Leaving the keyword out keeps it off."},
        {"compact OFF", [] { return telvo::sem::Mcmc::compact_print; },
         "WARNING: DEBUG subcommand 'compact' takes no value: 'OFF' is ignored and the setting\n"
         "         is on. Leaving the keyword out keeps it off."},
        {"no_drop 0", [] { return true; },
         "WARNING: DEBUG subcommand 'no_drop' takes no value: '0' is ignored and the setting\n"
         "         is on. Leaving the keyword out keeps it off."},
        {"categorical_prior 5 6", [] { return telvo::sem::Ordinal::priBeta == 5.0; },
         "WARNING: DEBUG subcommand 'categorical_prior' takes one value: '6' after '5' is ignored."},
        {"use_autosolver=false true", [] { return !telvo::sem::Estimator::use_autosolver; },
         "WARNING: DEBUG subcommand 'use_autosolver' takes one value: 'true' after 'false' is ignored."},
    };
    for (const row& r : rows) {
        // Several rows set the same flag, sort_models for one, so without this the second of them
        // could pass on the change made by the first.
        settings.restore();
        telvo::warning::buffer.messages.clear();
        read(std::string("DEBUG: ") + r.statement + ";");
        EXPECT_TRUE(r.set()) << r.statement;
        const std::vector<std::string> queued = warnings();
        // Exactly two messages are expected, and the indexing below relies on that count.
        ASSERT_EQ(queued.size(), 2u) << r.statement;
        // Calling rfind with position 0 tests only the start of the string, so this asks whether
        // the first message begins with the header. The list of changes comes before the warning
        // about ignored words.
        EXPECT_EQ(queued[0].rfind(head, 0), 0u) << r.statement;
        EXPECT_EQ(queued[1], r.warning) << r.statement;
    }
}

// These values read correctly as numbers but cannot be used, so they are refused after reading.
// The messages quote keyword and value as typed, as in 'PSR_interval' and 'NaN'. The prior
// 4.9e-324 is positive and finite, yet its inverse, about 2e323, is beyond the largest double of
// about 1.8e308; 1e-300 is still accepted, as a later test shows.
TEST_F(Debug, ZeroIntervalsAnEmptySeriesAndAnUnusablePriorAreRefusedNamingTheKeyword) {
    const std::pair<const char*, const char*> rows[] = {
        {"DEBUG: tunecheck 0;", "ERROR: DEBUG subcommand 'tunecheck' needs a value of at least 1."},
        {"DEBUG: PSR_interval = 0;", "ERROR: DEBUG subcommand 'PSR_interval' needs a value of at least 1."},
        {"DEBUG: pg_n_gamma 0;", "ERROR: DEBUG subcommand 'pg_n_gamma' needs a value of at least 1."},
        {"DEBUG: multi_mh_max_iter 0;", "ERROR: DEBUG subcommand 'multi_mh_max_iter' needs a value of at least 1."},
        {"DEBUG: categorical_prior 0;",
         "ERROR: DEBUG subcommand 'categorical_prior' needs a positive, finite value;\n       0 was given."},
        {"DEBUG: categorical_prior -1.5;",
         "ERROR: DEBUG subcommand 'categorical_prior' needs a positive, finite value;\n       -1.5 was given."},
        {"DEBUG: categorical_prior inf;",
         "ERROR: DEBUG subcommand 'categorical_prior' needs a positive, finite value;\n       inf was given."},
        {"DEBUG: categorical_prior = 4.9e-324;",
         "ERROR: DEBUG subcommand 'categorical_prior' is too small to compute with:\n"
         "       the inverse of 4.9e-324 overflows."},
        {"DEBUG: varnam_truncate = 0;", "ERROR: DEBUG subcommand 'varnam_truncate' needs a value of at least 1."},
        {"DEBUG: startsdispersion = nan;",
         "ERROR: DEBUG subcommand 'startsdispersion' needs a finite value;\n       nan was given."},
        {"DEBUG: startsdispersion = inf;",
         "ERROR: DEBUG subcommand 'startsdispersion' needs a finite value;\n       inf was given."},
        {"DEBUG: logvar_truncate = inf;",
         "ERROR: DEBUG subcommand 'logvar_truncate' needs a finite value, or -inf for no floor;\n"
         "       inf was given."},
        {"DEBUG: logvar_truncate = NaN;",
         "ERROR: DEBUG subcommand 'logvar_truncate' needs a finite value, or -inf for no floor;\n"
         "       NaN was given."},
        // exp(floor) overflows above log(DBL_MAX) = 709.7827...
        {"DEBUG: logvar_truncate 709.79;",
         "ERROR: DEBUG subcommand 'logvar_truncate' is too large to compute with: at the\n"
         "       floor 709.79 the variance exp(709.79) overflows. The largest floor\n"
         "       whose variance can be computed is 709.78."},
        {"DEBUG: logvar_truncate 1e308;",
         "ERROR: DEBUG subcommand 'logvar_truncate' is too large to compute with: at the\n"
         "       floor 1e308 the variance exp(1e308) overflows. The largest floor\n"
         "       whose variance can be computed is 709.78."},
    };
    // Nothing is restored between these inputs, which lets the two checks below show that no
    // refused statement left a trace.
    for (const auto& [input, message] : rows) EXPECT_EQ(errorOf(input), message + line1) << input;
    // The refused zero must not reach the interval, which keeps the 100 it had before.
    EXPECT_EQ(telvo::Summary::interval, 100u);
    // Likewise the series keeps its 200 terms: the count is checked before the vector is rebuilt,
    // so a refused zero never empties it.
    EXPECT_EQ(telvo::Random::pg_vec.n_elem, 200u);
}

// Values outside what a setting is for are kept, with a warning saying what
// they do: a level-screen cutoff beyond the shares a level can have, a
// negative dispersion of the starts. The largest floor that computes is taken.
TEST_F(Debug, ValuesBeyondTheirRangeAreKeptWithAWarningSayingWhatTheyDo) {
    // The explanations follow from how a share between 0 and 1 compares with the cutoff. No share
    // is at most nan or -0.1, so every level is kept, while every share is at most inf, so every
    // upper level is taken out.
    const std::pair<const char*, const char*> rows[] = {
        {"ICCcutoff nan",
         "WARNING: DEBUG subcommand 'ICCcutoff' is nan, which no level's share of the\n"
         "         variance is at most (a share lies between 0 and 1): the level screen\n"
         "         keeps every level, also where a variable does not vary between the\n"
         "         clusters."},
        {"ICCcutoff -0.1",
         "WARNING: DEBUG subcommand 'ICCcutoff' is -0.1, below every level's share of the\n"
         "         variance (a share lies between 0 and 1): the level screen keeps every\n"
         "         level, also where a variable does not vary between the clusters."},
        {"ICCcutoff = inf",
         "WARNING: DEBUG subcommand 'ICCcutoff' is inf, at or above every level's share\n"
         "         of the variance (a share lies between 0 and 1): the level screen takes\n"
         "         every upper level out of the models it tests, as if no variable varied\n"
         "         between the clusters."},
        {"startsdispersion -2.5",
         "WARNING: DEBUG subcommand 'startsdispersion' is -2.5, below 0: the chains' starts\n"
         "         are dispersed by 2.5, each chain on the other side of the start values\n"
         "         from where 2.5 puts it."},
    };
    for (const auto& [statement, warning] : rows) {
        settings.restore();
        telvo::warning::buffer.messages.clear();
        read(std::string("DEBUG: ") + statement + ";");
        const std::vector<std::string> queued = warnings();
        // The first message lists the change, which shows that the value was accepted, and the
        // second explains its effect.
        ASSERT_EQ(queued.size(), 2u) << statement;
        EXPECT_EQ(queued[0].rfind(head, 0), 0u) << statement;
        EXPECT_EQ(queued[1], warning) << statement;
    }
    // An infinite cutoff is stored as it is, not clamped to 1.
    EXPECT_TRUE(std::isinf(read("DEBUG: ICCcutoff inf;")->iccCutoff));
    // Inside their ranges the values take no warning.
    for (const char* statement : {"DEBUG: ICCcutoff 0;", "DEBUG: ICCcutoff 0.999;", "DEBUG: startsdispersion 0;",
                                  "DEBUG: logvar_truncate 709.78;"}) {
        settings.restore();
        telvo::warning::buffer.messages.clear();
        read(statement);
        // The single message is the ordinary list of changes; a range warning would make it two.
        EXPECT_EQ(warnings().size(), 1u) << statement;
    }
    // Relies on the loop above restoring at the start of each pass and not at the end, so the
    // value of its last statement is still in place. Keep the logvar_truncate input last in that
    // list.
    EXPECT_DOUBLE_EQ(telvo::sem::LogScale::trunc_point, 709.78);
}

TEST_F(Debug, LagBurninAboveTheSignedRangeIsRefused) {
    // The setting is a signed int, so 2147483648, one more than its largest value, would not fit,
    // although it is below the 4294967295 that other whole-number keywords accept.
    EXPECT_EQ(errorOf("DEBUG: lag_burnin 2147483648;"),
              "ERROR: DEBUG subcommand 'lag_burnin' cannot be larger than 2147483647." + line1);
    // The refused statement leaves the earlier value of 5 untouched.
    EXPECT_EQ(InputFile::lag_burnin, 5);
    // The limit itself is allowed, which pins the check to "larger than" and not "at least".
    read("DEBUG: lag_burnin 2147483647;");
    EXPECT_EQ(InputFile::lag_burnin, 2147483647);
}

TEST_F(Debug, ValuesReadBackInFixedNotationWhole) {
    // 1e300 has 301 digits before the point; cut short it would read as another number.
    read("DEBUG: categorical_prior = 1e300, categorical_prior = 1e-300;");
    // Using at(0) throws if no warning was queued, which fails the test cleanly instead of reading
    // past the end of the vector.
    const std::string text = warnings().at(0);
    const std::string label = "\n           categorical_prior = ";
    // Finds the first of two lines with this label, since the statement sets the same keyword
    // twice and each setting gets its own line.
    const std::size_t first = text.find(label);
    ASSERT_NE(first, std::string::npos) << text;
    // The label starts with a newline, so the search for the end of the line begins one character
    // after it; otherwise it would find the label's own newline. Subtracting the start and the
    // label's length leaves just the digits of the value.
    const std::string value = text.substr(first + label.size(), text.find('\n', first + 1) - first - label.size());
    // With 301 digits in front, counted from 0, the point sits at index 301.
    EXPECT_EQ(value.find('.'), 301u) << value;
    EXPECT_EQ(value.substr(value.size() - 7), ".000000");
    // Parsing the printed digits must give back the same double, so no digit that matters was lost
    // or changed.
    EXPECT_EQ(std::stod(value), 1e300);
    // Fixed notation keeps six decimals, so 1e-300 is shown as 0.000000 even though it was
    // accepted as a positive value.
    EXPECT_NE(text.find(label + "0.000000\n"), std::string::npos) << text;
}

// Zero is raised to 1 here instead of being refused, as it is for varnam_truncate. The warning
// shows the value in effect, 1, not the 0 that was typed.
TEST_F(Debug, ZeroPatternsPerRowCountsAsOne) {
    read("DEBUG: max_pat 0;");
    EXPECT_EQ(telvo::patterns::max_row_print, 1u);
    EXPECT_NE(warnings().at(0).find("\n           max_pat = 1"), std::string::npos);
}

// Items are applied from left to right until one fails. What stood before the unknown word stays
// set and is still reported, and what follows it is never reached.
TEST_F(Debug, UnknownKeywordQueuesWhatWasSetAndNamesTheWordAsTyped) {
    EXPECT_EQ(errorOf("DEBUG: no_sort, BoGus 3, no_reduce;"), "ERROR: DEBUG subcommand 'BoGus' not recognized." + line1);
    EXPECT_FALSE(telvo::sem::defaults::sort_models);
    // Still true because no_reduce comes after the word that stopped the statement.
    EXPECT_TRUE(telvo::sem::defaults::reduce_models);
    EXPECT_EQ(warnings(), std::vector<std::string>{head + "\n         - Disabling model sorting.\n"});
}

// Term k, counted from 0, is 4 * pi^2 * (k + 0.5)^2. For k = 0 that is pi^2, about 9.87, and for k
// = 2 it is 4 * pi^2 * 6.25, about 246.74. Going from one term to three shows that the vector is
// replaced at its new length each time.
TEST_F(Debug, PolyaGammaSeriesIsRebuiltWithTheGivenTerms) {
    read("DEBUG: pg_n_gamma 1;");
    ASSERT_EQ(telvo::Random::pg_vec.n_elem, 1u);
    EXPECT_NEAR(telvo::Random::pg_vec(0), M_PI * M_PI, 1e-12);
    read("DEBUG: pg_n_gamma 3;");
    // The size is asserted first because the next line reads the third element.
    ASSERT_EQ(telvo::Random::pg_vec.n_elem, 3u);
    EXPECT_NEAR(telvo::Random::pg_vec(2), 4 * M_PI * M_PI * 2.5 * 2.5, 1e-9);
}

// BURN sets the interval as well, so the two statements compete and the one written later wins.
TEST_F(Debug, PsrIntervalAndBurnTakeTheLaterStatement) {
    read("DEBUG: psr_interval 7; BURN: 1000;");
    // The 50 can only come from BURN: it is neither the 7 given just before nor the 100 that holds
    // without any statement.
    EXPECT_EQ(telvo::Summary::interval, 50u);
    read("BURN: 1000; DEBUG: psr_interval 7;");
    // The previous read left the interval at 50, so finding 7 here shows that the later DEBUG
    // statement took effect.
    EXPECT_EQ(telvo::Summary::interval, 7u);
}

TEST_F(Debug, DropoutSetsEqualTimeAndALaterDebugClearsIt) {
    // The order matters: DEBUG comes second so that its false has the last word over whatever
    // DROPOUT did to the static flag.
    read("DROPOUT: r = y; DEBUG: equal_time false;");
    EXPECT_FALSE(InputFile::equal_time);
}

}  // namespace
