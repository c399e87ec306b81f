/*
 * Copies the current values of a fixed list of static settings into members on construction and
 * assigns them back on destruction, so the life of one object marks the stretch in which those
 * settings may change. Data runs from the globals to the members in save() and the other way in
 * restore(). The two functions hold mirrored lists, tied together by nothing but matching member
 * names and array slots. What is kept is whatever the globals hold at that moment, not their
 * initial values, so the object has to exist before the first change it should undo.
 */
#pragma once
// Every process-wide setting that OPTIONS, DEBUG and the validation write,
// saved when a test starts and put back when it ends, so that tests run in one
// process do not see each other's settings.

#include <cstdint>

#include <armadillo>

#include "app/application.hpp"
#include "app/input_file.hpp"
#include "chains/chain_info.hpp"
#include "chains/random.hpp"
#include "chains/summary.hpp"
#include "data/patterns.hpp"
#include "data/variable_list.hpp"
#include "model/model.hpp"
#include "sem/constraint.hpp"
#include "sem/defaults.hpp"
#include "sem/estimator.hpp"
#include "sem/mcmc.hpp"
#include "sem/models/variance/log_scale.hpp"
#include "sem/models/polya_gamma/logistic.hpp"
#include "sem/models/probit/ordinal.hpp"
#include "sem/models/probit/rstar.hpp"
#include "sem/multi.hpp"
#include "sem/models/predictors/nom_component.hpp"
#include "sem/models/predictors/one_var_nominal.hpp"
#include "sem/models/predictors/one_var_ordinal.hpp"
#include "sem/models/predictors/ord_component.hpp"
#include "sem/outcome.hpp"
#include "sem/tune_results.hpp"

// Held as a member, as SettingsTest does, it restores even when a test leaves early through a
// fatal assertion or an exception. A copy would run restore() in its own destructor too, so keep
// one object per scope rather than passing it by value.
struct settings_snapshot {
    // The scalar members have no initialisers; this call gives them their values before restore()
    // can read them.
    settings_snapshot() { save(); }
    // Nested snapshots unwind in reverse order of construction, so the outermost one has the last
    // word.
    ~settings_snapshot() { restore(); }

    // Calling it again overwrites the first snapshot, and the destructor then returns to the later
    // state. A new setting needs three edits: a member, a line here and the reverse line in
    // restore(). If the last is left out, the change leaks into the next test without any compile
    // error.
    void save() {
        compute_descr = chain_info::compute_descr;
        compute_corrs = chain_info::compute_corrs;
        compute_DIC = chain_info::compute_DIC;
        crash_on_tune_fail = chain_info::crash_on_tune_fail;
        use_autosolver = telvo::sem::Estimator::use_autosolver;
        optimize_draws = telvo::sem::Estimator::optimize_draws;
        ess_sampler = telvo::sem::estimator::Outcome::ess_sampler;
        ess_max_niter = telvo::sem::estimator::Outcome::ess_max_niter;
        // Three of the settings are called print_debug in their own scopes, so the members carry a
        // prefix to tell them apart.
        constraint_debug = telvo::sem::estimator::constraint::print_debug;
        tune_debug = telvo::sem::tune_results::print_debug;
        app_debug = Application::print_debug;
        print_iterations = Application::print_iterations;
        multi_max_iter = telvo::sem::Multi::max_iter;
        compact_print = telvo::sem::Mcmc::compact_print;
        sort_rcorrs = telvo::sem::Mcmc::sort_rcorrs;
        print_all_rcorrs = telvo::sem::Mcmc::print_all_rcorrs;
        print_fixed_values = telvo::sem::Mcmc::print_fixed_values;
        optimize_models = telvo::sem::defaults::optimize_models;
        reduce_models = telvo::sem::defaults::reduce_models;
        sort_models = telvo::sem::defaults::sort_models;
        freeloadings = telvo::sem::defaults::freeloadings;
        trunc_point = telvo::sem::LogScale::trunc_point;
        // The slot number is the only link between a prior and its owner. restore() has to use the
        // same numbers: slot 5, for instance, is read from NomComponent::gammaPrior here and must
        // go back there.
        priors[0] = telvo::sem::Logistic::priBeta;
        priors[1] = telvo::sem::Ordinal::priBeta;
        priors[2] = telvo::sem::Rstar::priBeta;
        priors[3] = telvo::sem::OneVarNominal::muPrior;
        priors[4] = telvo::sem::OneVarOrdinal::muPrior;
        priors[5] = telvo::sem::NomComponent::gammaPrior;
        priors[6] = telvo::sem::OrdComponent::gammaPrior;
        max_row_print = telvo::patterns::max_row_print;
        print_all = telvo::patterns::print_all;
        truncate = telvo::VariableList::truncate;
        pg_max_niter = telvo::Random::pg_max_niter;
        trunc_norm_max_niter = telvo::Random::trunc_norm_max_niter;
        // Assigning an Armadillo vector copies its elements, so later writes to the global do not
        // reach the saved one.
        pg_vec = telvo::Random::pg_vec;
        interval = telvo::Summary::interval;
        useRhat = telvo::Summary::useRhat;
        splitChain = telvo::Summary::splitChain;
        supress_print = telvo::Summary::supress_print;
        equal_time = InputFile::equal_time;
        drop_missing_time = InputFile::drop_missing_time;
        lag_burnin = InputFile::lag_burnin;
        allow_multivariate = telvo::Model::allow_multivariate;
    }

    // Leaves the members untouched, so it can also be called in the middle of a test to return to
    // the saved state, and again by the destructor.
    void restore() const {
        chain_info::compute_descr = compute_descr;
        chain_info::compute_corrs = compute_corrs;
        chain_info::compute_DIC = compute_DIC;
        chain_info::crash_on_tune_fail = crash_on_tune_fail;
        telvo::sem::Estimator::use_autosolver = use_autosolver;
        telvo::sem::Estimator::optimize_draws = optimize_draws;
        telvo::sem::estimator::Outcome::ess_sampler = ess_sampler;
        telvo::sem::estimator::Outcome::ess_max_niter = ess_max_niter;
        telvo::sem::estimator::constraint::print_debug = constraint_debug;
        telvo::sem::tune_results::print_debug = tune_debug;
        Application::print_debug = app_debug;
        Application::print_iterations = print_iterations;
        telvo::sem::Multi::max_iter = multi_max_iter;
        telvo::sem::Mcmc::compact_print = compact_print;
        telvo::sem::Mcmc::sort_rcorrs = sort_rcorrs;
        telvo::sem::Mcmc::print_all_rcorrs = print_all_rcorrs;
        telvo::sem::Mcmc::print_fixed_values = print_fixed_values;
        telvo::sem::defaults::optimize_models = optimize_models;
        telvo::sem::defaults::reduce_models = reduce_models;
        telvo::sem::defaults::sort_models = sort_models;
        telvo::sem::defaults::freeloadings = freeloadings;
        telvo::sem::LogScale::trunc_point = trunc_point;
        telvo::sem::Logistic::priBeta = priors[0];
        telvo::sem::Ordinal::priBeta = priors[1];
        telvo::sem::Rstar::priBeta = priors[2];
        telvo::sem::OneVarNominal::muPrior = priors[3];
        telvo::sem::OneVarOrdinal::muPrior = priors[4];
        telvo::sem::NomComponent::gammaPrior = priors[5];
        telvo::sem::OrdComponent::gammaPrior = priors[6];
        telvo::patterns::max_row_print = max_row_print;
        telvo::patterns::print_all = print_all;
        telvo::VariableList::truncate = truncate;
        telvo::Random::pg_max_niter = pg_max_niter;
        telvo::Random::trunc_norm_max_niter = trunc_norm_max_niter;
        // Brings back the length as well as the elements, so a test may resize the global vector.
        telvo::Random::pg_vec = pg_vec;
        telvo::Summary::interval = interval;
        telvo::Summary::useRhat = useRhat;
        telvo::Summary::splitChain = splitChain;
        telvo::Summary::supress_print = supress_print;
        InputFile::equal_time = equal_time;
        InputFile::drop_missing_time = drop_missing_time;
        InputFile::lag_burnin = lag_burnin;
        telvo::Model::allow_multivariate = allow_multivariate;
    }

    // Members follow the order of save(). Each type has to hold the full range of its setting,
    // since a narrower one would still compile and alter the value on its way back.
    bool compute_descr, compute_corrs, compute_DIC, crash_on_tune_fail;
    bool use_autosolver, optimize_draws, ess_sampler;
    std::uint32_t ess_max_niter;
    bool constraint_debug, tune_debug, app_debug, print_iterations;
    std::uint32_t multi_max_iter;
    bool compact_print, sort_rcorrs, print_all_rcorrs, print_fixed_values;
    bool optimize_models, reduce_models, sort_models, freeloadings;
    double trunc_point;
    double priors[7];
    std::uint32_t max_row_print;
    bool print_all;
    std::uint64_t truncate;
    std::uint32_t pg_max_niter, trunc_norm_max_niter;
    arma::vec pg_vec;
    std::uint64_t interval;
    bool useRhat, splitChain, supress_print;
    bool equal_time, drop_missing_time;
    // Signed, unlike the other integer members, so a negative value survives the round trip.
    std::int32_t lag_burnin;
    bool allow_multivariate;
};
