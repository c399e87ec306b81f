/*
 * Lays out one outcome model's conditional effects as a text table and builds the quoted names of
 * the saved estimates. Both routes look up a model's requests by its position in the model list
 * and keep the order intercept, then slope. The table leaves the label and number cells to each
 * request's own print and adds the frame, the notes and any overflow warnings around them.
 */
#include "sem/report/simple_tables.hpp"

#include "app/error.hpp"
#include "model/model.hpp"
#include "model/model_list.hpp"

namespace telvo::sem {

namespace {

// Returns the first group filed under the position, or null when the model has no requests. A
// second group of the same model would go unseen, so the groups should already be merged as
// SimpleList::reduce leaves them.
const SimpleGroup* groupOf(const std::vector<SimpleGroup>& groups, long position) {
    for (const auto& g : groups)
        if (g.model == position) return &g;
    return nullptr;
}

const char* const kRule = "                                -";

}  // namespace

unsigned printSimpleSlopes(FILE* out, const simple_context& sampler, unsigned position, const telvo::Model& model,
                           const arma::mat& rows, const std::vector<std::string>& headers) {
    if (sampler.groups == nullptr || sampler.groups->empty() || !sampler.hasOutcomeSet) return 0;
    const SimpleGroup* group = groupOf(*sampler.groups, static_cast<long>(position));
    if (group == nullptr) return 0;
    const unsigned count = 2 * static_cast<unsigned>(group->slopes.size());
    // With no output file the call only counts, so rows may be empty here; its size is checked
    // just before printing.
    if (out == nullptr) return count;
    if (rows.n_rows < count)
        throw telvo::error_debug("Conditional-effect summary rows do not match the requests.");

    std::fprintf(out, "\n\n\n%-32.32s ", "Conditional Effects");
    for (const auto& h : headers) std::fprintf(out, "%10s ", h.c_str());
    std::fprintf(out, "\n%s", kRule);
    // Eleven dashes match one "%10s " header cell, so the rule grows in step with the headers.
    for (std::size_t j = 0; j < headers.size(); ++j) std::fputs("-----------", out);
    std::fputs("\n", out);

    bool anySD = false;
    for (std::size_t k = 0; k < group->slopes.size(); ++k) {
        // Request k owns rows 2k and 2k + 1, so the second request (k = 1) reads rows 2 and 3.
        group->slopes[k].print(out, model, rows.rows(2 * k, 2 * k + 1));
        anySD = anySD || group->slopes[k].isSD();
    }

    std::fputs(kRule, out);
    for (std::size_t j = 0; j < headers.size(); ++j) std::fputs("-----------", out);
    std::fputs("\n\n", out);
    std::fputs("                                NOTE: Intercepts are computed by setting all predictors\n", out);
    std::fputs("                                      not involved in the conditional effect to zero.\n", out);
    if (sampler.levels > 1 && anySD) {
        std::fputs("\n", out);
        std::fputs("                                NOTE: Standard deviation units are determined by\n", out);
        std::fputs("                                      centering. Group mean centering uses a within-\n", out);
        std::fputs("                                      cluster standard deviation, and grand mean\n", out);
        std::fputs("                                      centering uses a total standard deviation.\n", out);
    }
    // Under the notes, a request whose summaries overflowed says why.
    for (std::size_t k = 0; k < group->slopes.size(); ++k) {
        const std::string warning = group->slopes[k].overflowWarning(model, rows.rows(2 * k, 2 * k + 1));
        if (!warning.empty()) std::fprintf(out, "\n                                %s", warning.c_str());
    }
    return count;
}

std::vector<std::string> simpleNames(const std::vector<SimpleGroup>& groups, const telvo::ModelList& models) {
    std::vector<std::string> names;
    // Walks the models in list order, not the groups in theirs. The names therefore line up with
    // SimpleList::estimates only while the groups are sorted by model position, as reduce leaves
    // them.
    for (std::size_t i = 0; i < models.models.size(); ++i) {
        const SimpleGroup* group = groupOf(groups, static_cast<long>(i));
        if (group == nullptr) continue;
        const telvo::Model& model = models.models[i];
        const std::string N = model.name();
        for (const auto& request : group->slopes) {
            const std::string E = request.effect_name(model);
            names.push_back("\"INTER: " + N + " ~ " + E + "\"");
            names.push_back("\"SLOPE: " + N + " ~ " + E + "\"");
        }
    }
    return names;
}

}  // namespace telvo::sem
