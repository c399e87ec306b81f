/*
 * Carries one group's analysis from its rows to its result tables and saved files. The group's
 * input file turns the rows into variables, models and Wald tests, and these feed one of two
 * paths: the manifest path, which ends in an early return, or the latent path, which builds the
 * chains, runs them, prints the tables and then writes the files. Both paths fill a local chain
 * group that ends with the call, so whatever is to be kept has to be printed, queued or written
 * before the return. Failures leave by exception.
 */
#include "app/by_group.hpp"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "app/error.hpp"
#include "app/input_file.hpp"
#include "chains/chain_group.hpp"
#include "chains/manifest_chain.hpp"
#include "chains/summary.hpp"
#include "data/variable_list.hpp"
#include "model/model_list.hpp"
#include "model/waldtest.hpp"
#include "sem/report/dic.hpp"
#include "sem/mcmc.hpp"
#include "sem/report/wald_test.hpp"

void by_group::run() {
    InputFile& in = *input;

    // The group's rows are its data: nothing is read again.
    telvo::VariableList variables = in.variableList(data);
    // The argument is evaluated first, so the names are already shortened when the note is printed
    // and when the models are built from the list below.
    Application::printRenamingNote(variables, variables.truncateNames());
    telvo::ModelList models = in.modelList(data, variables);
    in.update(data, variables, models);
    if (Application::print_debug) {
        std::ostringstream listing;
        listing << models;
        std::printf("%s\n", listing.str().c_str());
        std::fflush(stdout);
    }
    const std::vector<telvo::model::waldtest> waldtests = in.waldtests(variables, models);

    // Framework 2 is the latent one; any other value takes this branch. The chains are built here
    // but run inside runManifest, so the imputation settings must be on the group before that call
    // and the draws can be saved only after it.
    if (in.framework != 2) {
        chain_group<telvo::manifest::wrapper> group;
        group.threads = in.processors;
        Application::buildManifestChains(in, variables, models, data, group);
        group.setNominalImpInfo(in.nominalImpInfo(variables));
        group.setMedianImpInfo(in.medianImpInfo(variables));
        Application::runManifest(in, variables, models, waldtests, group, label);
        // Both keys receive the same draws; the key passed last tells the two requests apart.
        if (in.isWrite("iterations")) in.write(label, group.iterations(), "iterations");
        if (in.isWrite("estimates")) in.write(label, group.iterations(), "estimates");
        if (in.isWrite("burn")) in.write(label, group.burn(), "burn");
        if (in.isWrite("avgimp")) in.writeAvgImp(label, group.avgImp());
        if (in.isWrite("meanimp")) in.writeMeanImp(label, group.meanImp());
        if (in.isWrite("varimp")) in.writeVarImp(label, group.varImp());
        if (in.isWrite("labelfile")) group.saveLabelFile(in.writePath(label, "labelfile"), variables, models);
        if (in.isWrite("starts")) group.saveStarts(in.writePath(label, "starts"), variables, models);
        if (in.isWrite("psr")) group.burn().savePSR(in.writePath(label, "psr"), in.scientific);
        return;
    }

    // Declared outside the try block so that the handler can still read the chains appended before
    // a failure.
    chain_group<telvo::sem::Mcmc> group;
    group.threads = in.processors;
    // Each chain's conditional-effect requests are computed for it alone.
    try {
        Application::buildLatentChains(in, variables, models, data, nullptr, false, group);
    } catch (telvo::error& e) {
        Application::nameFailure(e, group, variables, models, label);
        throw;
    }
    in.imputationNames = Application::dataNames(group, variables, models);
    group.setNominalImpInfo(in.nominalImpInfo(variables));
    group.setMedianImpInfo(in.medianImpInfo(variables));

    // The information section is printed once on every path: here when iterations are echoed,
    // otherwise after the chains, or in a handler below if they fail.
    if (Application::print_iterations) Application::printInfo(group, variables, models);
    try {
        group.exec();
    } catch (telvo::error& e) {
        if (!Application::print_iterations) Application::printInfo(group, variables, models);
        Application::nameFailure(e, group, variables, models, label);
        // The error was caught by reference, so this passes on the same object with the user's
        // names in it.
        throw;
    } catch (...) {
        if (!Application::print_iterations) Application::printInfo(group, variables, models);
        throw;
    }

    if (in.psr) Application::printConvergence(group, in.labels);
    if (in.labels) Application::printLabels(group, variables, models);
    // With the report in a file the information moves after the chains, as
    // in a run without groups, so that the file still describes the data.
    if (!Application::print_iterations) Application::printInfo(group, variables, models);
    // Only queued here under the group's label; the run over all groups prints one merged warning
    // section.
    Application::queueRunWarnings(in, group, group.parameterLabels(variables, models),
                                  group.categoricalModelOwners(variables, models), label);
    Application::printResults(group, variables, models, waldtests);

    // Every path holds a "*" (the validation requires it), which the label replaces.
    if (in.isWrite("iterations")) in.write(label, group.iterations(), "iterations");
    if (in.isWrite("estimates")) in.write(label, group.iterations(), "estimates");
    if (in.isWrite("burn")) in.write(label, group.burn(), "burn");
    if (in.isWrite("avgimp")) in.writeAvgImp(label, group.avgImp());
    if (in.isWrite("meanimp")) in.writeMeanImp(label, group.meanImp());
    if (in.isWrite("varimp")) in.writeVarImp(label, group.varImp());
    if (in.isWrite("simple")) in.write(label, group.simple(models), "simple");
    if (in.isWrite("correlations")) in.write(label, group.resid_cor(), "correlations");
    if (in.isWrite("labelfile"))
        Application::saveLabelFile(group, in.writePath(label, "labelfile"), variables, models);
    if (in.isWrite("starts")) Application::saveStarts(group, in.writePath(label, "starts"), variables, models);
    if (in.isWrite("psr")) group.burn().savePSR(in.writePath(label, "psr"), in.scientific);
    // A requested likelihood or Wald-test file is written per group too, so
    // that no SAVE output is dropped silently.
    if (in.isWrite("likelihood")) {
        // The group's own copy of the key table takes the labelled path.
        in.savePaths["likelihood"] = in.writePath(label, "likelihood");
        // This call takes no label, so the path must be replaced first: with label 2, a path
        // like_*.dat becomes like_2.dat.
        in.writeLikelihoods(group.dic());
    }
    if (in.isWrite("waldtest"))
        in.writeWaldTest(label, telvo::sem::WaldTest::results(waldtests, group.iterations()));
}
