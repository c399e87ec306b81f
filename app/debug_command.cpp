// The DEBUG command: access to advanced internal settings. Every statement
// applies its sub-commands in order and queues one warning that lists each
// change, so that the report shows every setting that differs from its default.

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "app/application.hpp"
#include "app/error.hpp"
#include "app/input_file.hpp"
#include "app/warning.hpp"
#include "chains/chain_info.hpp"
#include "chains/random.hpp"
#include "chains/summary.hpp"
#include "data/parsing.hpp"
#include "data/patterns.hpp"
#include "data/variable_list.hpp"
#include "model/model.hpp"
#include "sem/categorical_priors.hpp"
#include "sem/constraint.hpp"
#include "sem/defaults.hpp"
#include "sem/estimator.hpp"
#include "sem/mcmc.hpp"
#include "sem/models/variance/log_scale.hpp"
#include "sem/models/probit/ordinal.hpp"
#include "sem/multi.hpp"
#include "sem/outcome.hpp"
#include "sem/tune_results.hpp"

namespace {

using words_t = std::vector<std::string>;

// The kind of value a sub-command reads from its second token.
enum class value_kind { none, number, count, flag };

// One sub-command: its keywords, the value it reads, what it sets and the
// description lines of the warning. apply receives the value token (empty
// for value_kind::none) and returns the text of the value line as the
// setting reads back, or nothing for a sub-command without a value line.
struct subcommand {
    std::vector<const char*> keywords;
    value_kind kind;
    const char* description;
    const char* label;  // the value line's label; nullptr when there is none
    std::function<std::string(const std::string&)> apply;
};

// The value in fixed notation with six decimals, printed whole: a large value
// has as many digits before the point as its size needs (1e300 has 301).
std::string fixed(double value) {
    const int length = std::snprintf(nullptr, 0, "%f", value);
    if (length <= 0) return std::string();
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(&text[0], text.size(), "%f", value);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

double readNumber(const std::string& token) {
    return telvo::toDouble(token.data(), token.data() + token.size());
}

std::uint32_t readCount(const std::string& token) {
    return telvo::toUint(token.data(), token.data() + token.size());
}

// The token has passed checkValue.
bool readFlag(const std::string& token) { return boost::algorithm::iequals(token, "true"); }

// The value of a sub-command is the user's text: one that does not read as
// its kind is refused naming the sub-command as typed and the value.
void checkValue(value_kind kind, const std::string& token, const std::string& keyword) {
    const std::string head = "ERROR: DEBUG subcommand '" + keyword + "' takes ";
    switch (kind) {
        case value_kind::flag:
            if (!boost::algorithm::iequals(token, "true") && !boost::algorithm::iequals(token, "false"))
                throw telvo::error(head + "true or false, not '" + token + "'.");
            return;
        case value_kind::count:
            try {
                readCount(token);
            } catch (const telvo::error&) {
                throw telvo::error(head + "a whole number from 0 to 4294967295, not '" + token + "'.");
            }
            return;
        case value_kind::number:
            try {
                readNumber(token);
            } catch (const telvo::error&) {
                errno = 0;
                char* end = nullptr;
                const double v = std::strtod(token.c_str(), &end);
                const bool tooLarge = !token.empty() && end == token.c_str() + token.size() && errno == ERANGE &&
                                      std::isinf(v);
                throw telvo::error(head + "a number, not '" + token + "'" +
                                   (tooLarge ? ",\n       which is past the largest one (about 1.8e+308)." : "."));
            }
            return;
        case value_kind::none:
            return;
    }
}

// A count that later divides an interval or sizes a series: zero would make
// the tuning, the convergence table or the Polya-Gamma draw fail, so it is
// refused here where the user can see which sub-command gave it.
std::uint32_t readPositiveCount(const std::string& token, const std::string& keyword) {
    const std::uint32_t value = readCount(token);
    if (value == 0)
        throw telvo::error("ERROR: DEBUG subcommand '" + keyword + "' needs a value of at least 1.");
    return value;
}

// A prior variance: the categorical models divide by it and draw from a
// normal with it, so zero, a negative value or one that is not finite is
// refused here, with the sub-command named; so is a value so small that its
// inverse, the prior precision, overflows.
double readPositiveNumber(const std::string& token, const std::string& keyword) {
    const double value = readNumber(token);
    if (!(value > 0.0) || !std::isfinite(value))
        throw telvo::error("ERROR: DEBUG subcommand '" + keyword + "' needs a positive, finite value;\n"
                           "       " + token + " was given.");
    if (!std::isfinite(1.0 / value))
        throw telvo::error("ERROR: DEBUG subcommand '" + keyword + "' is too small to compute with:\n"
                           "       the inverse of " + token + " overflows.");
    return value;
}

// A factor or a bound that enters the arithmetic of every chain: nan or an
// infinite value would turn the start values or the linear predictor into
// nan, so it is refused here, with the sub-command named.
double readFiniteNumber(const std::string& token, const std::string& keyword) {
    const double value = readNumber(token);
    if (!std::isfinite(value))
        throw telvo::error("ERROR: DEBUG subcommand '" + keyword + "' needs a finite value;\n"
                           "       " + token + " was given.");
    return value;
}

// The words that switch a setting off elsewhere; after a sub-command that
// takes no value they leave it switched on.
bool isOffWord(const std::string& word) {
    for (const char* off : {"false", "off", "no", "0"})
        if (boost::algorithm::iequals(word, off)) return true;
    return false;
}

// The warning about words after the ones a sub-command reads, which are
// ignored; for a switch followed by an "off" word it says that the switch is on.
std::string strayWordsWarning(const std::string& keyword, bool takesValue, const std::string& value,
                              const std::string& extra, const std::string& firstExtra) {
    const std::string head = "WARNING: DEBUG subcommand '" + keyword + "' takes ";
    if (takesValue)
        return head + "one value: '" + extra + "' after '" + value + "' is ignored.";
    if (isOffWord(firstExtra))
        return head + "no value: '" + extra + "' is ignored and the setting\n"
                      "         is on. Leaving the keyword out keeps it off.";
    return head + "no value: '" + extra + "' is ignored.";
}

// The floor of a log-variance model's linear predictor: -inf is no floor at
// all (max(eta, -inf) is eta), the same as the lowest finite value; nan and
// +inf leave no variance to compute with and are refused.
double readLinearPredictorFloor(const std::string& token, const std::string& keyword) {
    const double value = readNumber(token);
    if (std::isnan(value) || value == std::numeric_limits<double>::infinity())
        throw telvo::error("ERROR: DEBUG subcommand '" + keyword + "' needs a finite value, or -inf for no floor;\n"
                           "       " + token + " was given.");
    // A floor whose variance exp(floor) overflows leaves every variance
    // infinite; the largest floor shown is rounded down, so that it computes.
    const double largest = std::log(std::numeric_limits<double>::max());
    if (value > largest) {
        std::ostringstream bound;
        bound << std::fixed << std::setprecision(2) << std::floor(largest * 100.0) / 100.0;
        throw telvo::error("ERROR: DEBUG subcommand '" + keyword + "' is too large to compute with: at the\n"
                           "       floor " + token + " the variance exp(" + token + ") overflows. The largest floor\n"
                           "       whose variance can be computed is " + bound.str() + ".");
    }
    return value;
}

// What a level-screen cutoff outside the shares a level can have does: a
// share of the variance lies between 0 and 1, so nan or a negative cutoff
// keeps every level and one of 1 or more takes every upper level out. Empty
// for a cutoff inside.
std::string iccCutoffEffect(double value, const std::string& token, const std::string& keyword) {
    const std::string head = "WARNING: DEBUG subcommand '" + keyword + "' is " + token;
    if (std::isnan(value))
        return head + ", which no level's share of the\n"
                      "         variance is at most (a share lies between 0 and 1): the level screen\n"
                      "         keeps every level, also where a variable does not vary between the\n"
                      "         clusters.";
    if (value < 0.0)
        return head + ", below every level's share of the\n"
                      "         variance (a share lies between 0 and 1): the level screen keeps every\n"
                      "         level, also where a variable does not vary between the clusters.";
    if (value >= 1.0)
        return head + ", at or above every level's share\n"
                      "         of the variance (a share lies between 0 and 1): the level screen takes\n"
                      "         every upper level out of the models it tests, as if no variable varied\n"
                      "         between the clusters.";
    return std::string();
}

// What a negative dispersion of the chains' starts does: the starts are
// dispersed by its size, each chain on the other side of the start values.
std::string startsDispersionEffect(double value, const std::string& token, const std::string& keyword) {
    if (!(value < 0.0)) return std::string();
    std::ostringstream size;
    size << -value;
    return "WARNING: DEBUG subcommand '" + keyword + "' is " + token + ", below 0: the chains' starts\n"
           "         are dispersed by " + size.str() + ", each chain on the other side of the start values\n"
           "         from where " + size.str() + " puts it.";
}

std::string flagText(bool value) { return value ? "1" : "0"; }

}  // namespace

void InputFile::commandDebug(const std::string& text) {
    // The keyword of the item under way, as typed, for the messages below.
    std::string typed;
    // Warnings queued after the statement's own: words after the ones a
    // sub-command reads, which are ignored, and values that do what a reader
    // may not expect.
    std::vector<std::string> after;

    // The sub-commands in the order in which a keyword is tested.
    const std::vector<subcommand> table = {
        {{"ICCcutoff"}, value_kind::number,
         "\n         - Setting cutoff value of ICC to ignore level structure for a variable.",
         "ICCcutoff",
         [this, &typed, &after](const std::string& v) {
             iccCutoff = readNumber(v);
             const std::string effect = iccCutoffEffect(iccCutoff, v, typed);
             if (!effect.empty()) after.push_back(effect);
             return fixed(iccCutoff);
         }},
        {{"startsdispersion"}, value_kind::number,
         "\n         - Setting random starts dispersion factor.", "startsdispersion",
         [this, &typed, &after](const std::string& v) {
             startsDispersion = readFiniteNumber(v, typed);
             const std::string effect = startsDispersionEffect(startsDispersion, v, typed);
             if (!effect.empty()) after.push_back(effect);
             return fixed(startsDispersion);
         }},
        {{"undefinedcovariance", "undefcov"}, value_kind::none,
         "\n         - Allowing undefined covariances due to the missing data patterns.", nullptr,
         [this](const std::string&) {
             checkUndefinedCovariance = false;
             return std::string();
         }},
        {{"ess_sampler"}, value_kind::none,
         "\n         - Setting Phantom, Factor, and Normal variables to ESS sampler.", nullptr,
         [](const std::string&) {
             telvo::sem::estimator::Outcome::ess_sampler = true;
             return std::string();
         }},
        {{"metropolis_sampler"}, value_kind::none,
         "\n         - Setting Phantom, Factor, and Normal variables to metroplis-hasting sampler.",
         nullptr,
         [](const std::string&) {
             telvo::sem::estimator::Outcome::ess_sampler = false;
             return std::string();
         }},
        {{"tunecheck"}, value_kind::count, "\n         - Setting tuning check interval.", "tunecheck",
         [this, &typed](const std::string& v) {
             tuneCheck = readPositiveCount(v, typed);
             return std::to_string(tuneCheck);
         }},
        {{"psr_interval"}, value_kind::count, "\n         - Setting psr print interval.",
         "psr_interval",
         [&typed](const std::string& v) {
             telvo::Summary::interval = readPositiveCount(v, typed);
             return std::to_string(telvo::Summary::interval);
         }},
        {{"no_drop"}, value_kind::none,
         "\n         - Allowing observations with all variables missing.", nullptr,
         [this](const std::string&) {
             dropAllMissing = false;
             return std::string();
         }},
        {{"ess_max_niter"}, value_kind::count, "\n         - Setting max iterations for ESS sampler.",
         "ess_max_niter",
         [](const std::string& v) {
             telvo::sem::estimator::Outcome::ess_max_niter = readCount(v);
             return std::to_string(telvo::sem::estimator::Outcome::ess_max_niter);
         }},
        {{"trunc_norm_max_niter"}, value_kind::count,
         "\n         - Setting max iterations for truncated normal distribution draws.",
         "trunc_norm_max_niter",
         [](const std::string& v) {
             telvo::Random::trunc_norm_max_niter = readCount(v);
             return std::to_string(telvo::Random::trunc_norm_max_niter);
         }},
        {{"pg_max_niter"}, value_kind::count,
         "\n         - Setting max iterations for p\xC3\xB3lya-gamma distribution draws.",
         "pg_max_niter",
         [](const std::string& v) {
             telvo::Random::pg_max_niter = readCount(v);
             return std::to_string(telvo::Random::pg_max_niter);
         }},
        {{"pg_n_gamma"}, value_kind::count,
         "\n         - Setting number of gamam distributions to apprximate the p\xC3\xB3lya-gamma "
         "distribution.",
         "pg_n_gamma",
         [&typed](const std::string& v) {
             const std::uint32_t n = readPositiveCount(v, typed);
             telvo::Random::pg_vec = telvo::Random::pg_terms(n);
             return std::to_string(n);
         }},
        {{"print_debug", "debug_print"}, value_kind::none,
         "\n         - Enabling printing of debug information.", nullptr,
         [](const std::string&) {
             telvo::sem::estimator::constraint::print_debug = true;
             telvo::sem::tune_results::print_debug = true;
             Application::print_debug = true;
             return std::string();
         }},
        {{"categorical_prior"}, value_kind::number,
         "\n         - Setting prior variance for regression coefficients in categorical models.",
         "categorical_prior",
         [&typed](const std::string& v) {
             telvo::sem::setCategoricalPriors(readPositiveNumber(v, typed));
             return fixed(telvo::sem::Ordinal::priBeta);
         }},
        {{"varnam_truncate"}, value_kind::count,
         "\n         - Setting variable name truncation point. This may cause printing issues with "
         "tables.",
         "varnam_truncate",
         [&typed](const std::string& v) {
             // A length of 0 would rename every variable to the empty name.
             telvo::VariableList::truncate = readPositiveCount(v, typed);
             return std::to_string(telvo::VariableList::truncate);
         }},
        {{"no_reduce"}, value_kind::none, "\n         - Disabling model combining.", nullptr,
         [](const std::string&) {
             telvo::sem::defaults::reduce_models = false;
             return std::string();
         }},
        {{"reduce_models"}, value_kind::none, "\n         - Enabling model combining.", nullptr,
         [](const std::string&) {
             telvo::sem::defaults::reduce_models = true;
             return std::string();
         }},
        {{"no_sort"}, value_kind::none, "\n         - Disabling model sorting.", nullptr,
         [](const std::string&) {
             telvo::sem::defaults::sort_models = false;
             return std::string();
         }},
        {{"sort_models"}, value_kind::none, "\n         - Enabling model sorting.", nullptr,
         [](const std::string&) {
             telvo::sem::defaults::sort_models = true;
             return std::string();
         }},
        {{"no_optimize"}, value_kind::none, "\n         - Disabling model optimizing.", nullptr,
         [](const std::string&) {
             telvo::sem::defaults::optimize_models = false;
             telvo::sem::Estimator::optimize_draws = false;
             return std::string();
         }},
        {{"optimize_models"}, value_kind::none, "\n         - Enabling model optimizing.", nullptr,
         [](const std::string&) {
             telvo::sem::defaults::optimize_models = true;
             telvo::sem::Estimator::optimize_draws = true;
             return std::string();
         }},
        {{"allow_tune_fail"}, value_kind::none,
         "\n         - Enabling continuing when tuning fails."
         "\n           MCMC sampling will continue if algorithmic tuning"
         "\n           has not been achieved by the end of the burn-in period.",
         nullptr,
         [](const std::string&) {
             chain_info::crash_on_tune_fail = false;
             return std::string();
         }},
        {{"print_iterations"}, value_kind::none,
         "\n         - Enabling printing of iterations to output file.", nullptr,
         [](const std::string&) {
             Application::print_iterations = true;
             return std::string();
         }},
        {{"split_chain"}, value_kind::flag, "\n         - Setting PSR computation style.",
         "split_chain",
         [](const std::string& v) {
             telvo::Summary::splitChain = readFlag(v);
             return flagText(telvo::Summary::splitChain);
         }},
        {{"legacypsr"}, value_kind::none,
         "\n         - Using legacy PSR for burn-in convergence diagnostic.", nullptr,
         [](const std::string&) {
             telvo::Summary::useRhat = false;
             return std::string();
         }},
        {{"use_autosolver"}, value_kind::flag,
         "\n         - Setting the use of analytical conditional solutions.", "use_autosolver",
         [](const std::string& v) {
             telvo::sem::Estimator::use_autosolver = readFlag(v);
             return flagText(telvo::sem::Estimator::use_autosolver);
         }},
        {{"print_fixed_values"}, value_kind::none,
         "\n         - Enabling printing of fixed parameters in the output.", nullptr,
         [](const std::string&) {
             telvo::Summary::supress_print = false;
             telvo::sem::Mcmc::print_fixed_values = true;
             return std::string();
         }},
        {{"multi_mh_max_iter"}, value_kind::count,
         "\n         - Setting Max iterations before reject in the Multivariate"
         "\n           Models Metropolis Hastings draws.",
         "multi_mh_max_iter",
         [&typed](const std::string& v) {
             // Zero would let a proposal redraw loop run for ever.
             telvo::sem::Multi::max_iter = readPositiveCount(v, typed);
             return std::to_string(telvo::sem::Multi::max_iter);
         }},
        {{"allow_multivariate"}, value_kind::none,
         "\n         - Enabling multivariate regression framework.", nullptr,
         [](const std::string&) {
             telvo::Model::allow_multivariate = true;
             return std::string();
         }},
        {{"print_all_rcorr"}, value_kind::none,
         "\n         - Enabling printing of all residual correlations.", nullptr,
         [](const std::string&) {
             telvo::sem::Mcmc::print_all_rcorrs = true;
             return std::string();
         }},
        {{"sort_rcorrs"}, value_kind::none, "\n         - Enable sorting of residual correlations.",
         nullptr,
         [](const std::string&) {
             telvo::sem::Mcmc::sort_rcorrs = true;
             return std::string();
         }},
        {{"logvar_truncate"}, value_kind::number,
         "\n         - Setting log variance model's lower bound truncation point.", "logvar_truncate",
         [&typed](const std::string& v) {
             telvo::sem::LogScale::trunc_point = readLinearPredictorFloor(v, typed);
             return fixed(telvo::sem::LogScale::trunc_point);
         }},
        {{"equal_time"}, value_kind::flag,
         "\n         - Setting the use equal time scaling for time variable.", "equal_time",
         [](const std::string& v) {
             InputFile::equal_time = readFlag(v);
             return flagText(InputFile::equal_time);
         }},
        {{"drop_missing_time"}, value_kind::flag,
         "\n         - Setting the dropping first and last missing observations.",
         "drop_missing_time",
         [](const std::string& v) {
             InputFile::drop_missing_time = readFlag(v);
             return flagText(InputFile::drop_missing_time);
         }},
        {{"max_pat"}, value_kind::count,
         "\n         - Setting max number of missing data patterns to print on a row.", "max_pat",
         [](const std::string& v) {
             // The table is printed in blocks of this many patterns; a block
             // holds at least one.
             const std::uint32_t value = readCount(v);
             telvo::patterns::max_row_print = value == 0 ? 1 : value;
             return std::to_string(telvo::patterns::max_row_print);
         }},
        {{"lag_burnin"}, value_kind::count,
         "\n         - Setting number of burn-in iterations for lagged variable initialization.",
         "lag_burnin",
         [&typed](const std::string& v) {
             // The setting is signed; a larger count would turn negative.
             const std::uint32_t value = readCount(v);
             if (value > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
                 throw telvo::error("ERROR: DEBUG subcommand '" + typed +
                                    "' cannot be larger than 2147483647.");
             InputFile::lag_burnin = static_cast<std::int32_t>(value);
             return std::to_string(InputFile::lag_burnin);
         }},
        {{"compact_output", "compact"}, value_kind::none,
         "\n         - Enabling compact (narrower) parameter table output.", nullptr,
         [](const std::string&) {
             telvo::sem::Mcmc::compact_print = true;
             return std::string();
         }},
    };

    std::string message = "WARNING: Using DEBUG command gives access to advanced internal options.\n";
    auto queue = [&] {
        telvo::warning::buffer.push_back(message + "\n");
        for (const std::string& w : after) telvo::warning::buffer.push_back(w);
    };

    words_t items;
    boost::algorithm::split(items, text, boost::algorithm::is_any_of(","),
                            boost::algorithm::token_compress_on);
    for (const std::string& item : items) {
        words_t tokens;
        boost::algorithm::split(tokens, item, boost::algorithm::is_any_of("= "),
                                boost::algorithm::token_compress_on);
        if (!tokens.empty() && boost::algorithm::trim_copy(tokens.front()).empty())
            tokens.erase(tokens.begin());
        if (!tokens.empty() && boost::algorithm::iequals(tokens.front(), "DEBUG:"))
            tokens.erase(tokens.begin());
        if (tokens.empty() || tokens.front().empty()) continue;

        typed = tokens.front();
        const subcommand* found = nullptr;
        for (const subcommand& row : table) {
            for (const char* keyword : row.keywords)
                if (boost::algorithm::iequals(typed, keyword)) found = &row;
            if (found) break;
        }
        if (found == nullptr) {
            // The items before this one have taken effect: the report lists them.
            queue();
            throw telvo::error("ERROR: DEBUG subcommand '" + typed + "' not recognized.");
        }

        std::string value;
        if (found->kind != value_kind::none) {
            if (tokens.size() < 2 || tokens[1].empty())
                throw telvo::error("ERROR: DEBUG subcommand '" + typed + "' needs a value: " +
                                   (found->kind == value_kind::flag    ? "true or false."
                                    : found->kind == value_kind::count ? "a whole number."
                                                                       : "a number."));
            value = tokens[1];
            checkValue(found->kind, value, typed);
        }
        // Words after the ones the sub-command reads are ignored; a warning
        // names them, since "allow_tune_fail false" switches the setting on.
        const std::size_t used = found->kind == value_kind::none ? 1 : 2;
        std::string extra;
        std::string firstExtra;
        for (std::size_t k = used; k < tokens.size(); ++k)
            if (!tokens[k].empty()) {
                if (extra.empty()) firstExtra = tokens[k];
                extra += (extra.empty() ? "" : " ") + tokens[k];
            }
        if (!extra.empty())
            after.push_back(strayWordsWarning(typed, found->kind != value_kind::none, value, extra, firstExtra));
        const std::string readBack = found->apply(value);
        message += found->description;
        if (found->label != nullptr)
            message += std::string("\n           ") + found->label + " = " + readBack;
    }
    queue();
}
