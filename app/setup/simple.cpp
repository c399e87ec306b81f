// The conditional-effect requests of the SIMPLE command: each request names a
// focal predictor and a moderator, optionally "@" a value or a number of
// standard deviations; it becomes one conditional effect per evaluation point
// of the moderator in every model that holds both.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "app/error.hpp"
#include "app/input_file.hpp"
#include "app/setup/names.hpp"
#include "app/warning.hpp"
#include "data/variable_list.hpp"
#include "model/model_list.hpp"
#include "sem/report/simple_slopes.hpp"

namespace {

using telvo::data::type;
using telvo::model::anyVariable;
using telvo::sem::sstype;

// One parsed SIMPLE request. readRequest fills it from the text alone; whether the names exist and
// whether the value suits the moderator is settled later in simpleSlopes.
struct request {
    // The trimmed statement, kept so that error messages can quote what the user typed.
    std::string text;
    std::string focal;
    std::string moderator;
    // False when the request has no "@"; simpleSlopes then picks the evaluation points from the
    // moderator's kind.
    bool hasValue = false;
    // Means something only when hasValue is true: value is then a multiple of the standard
    // deviation, not a score.
    bool inSd = false;
    double value = 0.0;
};

// Returns the error instead of throwing it, so that each caller's own throw makes the exit plain
// at the point of the check.
telvo::error malformed(const std::string& text) {
    return telvo::error(
        "ERROR: The SIMPLE command \"" + text +
        "\" is not correctly specified.\n"
        "       Conditional effects must be separated by commas and take on the following form:\n"
        "           focal | moderator @ value1, focal | moderator @ value2");
}

// Splits "focal | moderator @ value unit" from left to right and throws on the first part that
// does not fit. Empty names are not caught here; they go on to anyVariable::parse as they are.
request readRequest(const std::string& statement) {
    request r;
    r.text = boost::algorithm::trim_copy(statement);
    const std::size_t bar = r.text.find('|');
    if (bar == std::string::npos) throw malformed(r.text);
    r.focal = boost::algorithm::trim_copy(r.text.substr(0, bar));
    // The search starts after the bar, so an "@" inside the focal name stays part of that name.
    const std::size_t at = r.text.find('@', bar + 1);
    // For "x | m @ 1 sd" the bar is at 2 and the "@" at 6, so 6 - 2 - 1 = 3 characters, " m ", are
    // taken and trimmed to "m". Without an "@" the rest of the text is the moderator.
    r.moderator = boost::algorithm::trim_copy(
        r.text.substr(bar + 1, at == std::string::npos ? std::string::npos : at - bar - 1));
    if (at == std::string::npos) return r;

    const std::string valueText = r.text.substr(at + 1);
    const char* begin = valueText.c_str();
    char* end = nullptr;
    r.value = std::strtod(begin, &end);
    // strtod leaves end at begin when it reads no number, as for "m @" or "m @ sd", so a unit
    // without a number is refused.
    if (end == begin) throw malformed(r.text);
    // A moderator value that is not a finite number (nan, inf, or past the
    // range of a double) gives a table of nan.
    if (!std::isfinite(r.value))
        throw telvo::error("ERROR: The value \"" + boost::algorithm::trim_copy(std::string(begin, static_cast<const char*>(end))) +
                           "\" after \"@\" in \"" + r.text +
                           "\" is not a finite number.\n"
                           "       A moderator value after \"@\" must read whole as a finite number, such as\n"
                           "       0.5 or -1 sd.");
    // A value below the smallest normal double (1e-320) reads as the nearest
    // double, as WALDTEST reads it; strtod flags that with ERANGE too.
    std::string unit;
    // What follows the number is gathered without its spaces, so "1sd", "1 sd" and "1 SD" read the
    // same.
    for (const char* c = end; *c != '\0'; ++c)
        if (*c != ' ') unit.push_back(*c);
    // Only "sd" in either case, or nothing, may follow the number; "1 x" or "1 2" is refused
    // instead of being cut to 1.
    if (!unit.empty() && !boost::algorithm::iequals(unit, "sd")) throw malformed(r.text);
    r.hasValue = true;
    r.inSd = !unit.empty();
    return r;
}

// The filter for both sides of a request: terms of any other type can be neither focal predictor
// nor moderator.
bool isPlainOrMean(const anyVariable& term) {
    return term.termType == telvo::model::plain || term.termType == telvo::model::mean;
}

// The moderator's name as the CENTER command writes it.
std::string centreName(const anyVariable& term) {
    std::string name = term.variable->kind == type::intercept ? std::string("Intercept")
                                                                : term.variable->name;
    // The ".mean" suffix goes before the modifier; the result must match the spelling in the
    // centring lists, or isCentred misses the term.
    if (term.termType == telvo::model::mean) name += ".mean";
    return telvo::data::operator+(name, term.modifier);
}

// Looks the exact term up in the CENTER lists, so a variable and its ".mean" form are judged
// separately. Group and grand mean centring both count.
bool isCentred(const anyVariable& term, const InputFile& input) {
    const std::string name = centreName(term);
    return telvo::setup::findName(input.groupMeanNames, name) >= 0 ||
           telvo::setup::findName(input.grandMeanNames, name) >= 0;
}

}  // namespace

// Takes each statement through the same steps: parse both terms, find the models that hold them,
// build the evaluation points, then make one slope per model and point. The first invalid request
// throws and ends the whole call, while warnings only go to the buffer. The order of the checks
// decides which message a user sees when several apply.
telvo::sem::SimpleList InputFile::simpleSlopes(const telvo::VariableList& variables,
                                               const telvo::ModelList& models) {
    telvo::sem::SimpleList result;
    const std::size_t width = imputationColumns;
    for (const std::string& statement : simpleStatements) {
        const request r = readRequest(statement);
        const std::string& T = r.text;

        const anyVariable F = anyVariable::parse(r.focal, variables, nullptr, false);
        // Tested before the column count below, so that nominal variables get their own message.
        if (F.variable->kind == type::nominal)
            throw telvo::error("ERROR: Nominal variables (\"" + F.name() +
                               "\") cannot be focal variables.");
        // A focal predictor must fill exactly one column, since a slope is built from a single
        // column index; the front() call further down relies on this.
        const std::vector<unsigned> focalColumns = F.indicator();
        if (focalColumns.size() != 1 || !isPlainOrMean(F))
            throw telvo::error("ERROR: Variable \"" + F.name() + "\" cannot be a focal variable.");
        // These indices must be in ascending order, because set_intersection below needs sorted
        // ranges.
        const std::vector<unsigned> focalModels = models.subset(F, false);
        if (focalModels.empty())
            throw telvo::error("ERROR: SIMPLE command \"" + T +
                               "\" is mispecified.\n"
                               "         The focal variable \"" +
                               F.name() +
                               "\" must be a predictor\n"
                               "         in the MODEL statement.");
        // Only a warning: the request carries on.
        if (F.variable->centered() == telvo::data::center::none)
            telvo::warning::buffer.push_back(
                "WARNING: The focal predictor \"" + F.name() +
                "\" is not centered.\n"
                "         Simple intercepts in the conditional effects table are\n"
                "         evaluated at a score of zero on the focal predictor.\n");

        const anyVariable M = anyVariable::parse(r.moderator, variables, nullptr, false);
        // kinds and values run in parallel, one entry per column. Columns that are not the
        // moderator's stay at sstype_none and 0 in every point. Both are made anew for each
        // request, so nothing carries over from the one before.
        std::vector<sstype> kinds(width, telvo::sem::sstype_none);
        arma::vec values(width, arma::fill::zeros);
        if (F == M)
            throw telvo::error("ERROR: The focal predictor and moderator cannot be the same variable.");
        // Built ahead because two separate checks throw it: the term type here and the column
        // count for the default sd points.
        const telvo::error notModerator("ERROR: Variable \"" + M.name() +
                                        "\" cannot be a moderator variable.");
        if (!isPlainOrMean(M)) throw notModerator;

        std::vector<unsigned> moderatorModels;
        // Collects the models where the moderator stands as a fixed term of its own; a model that
        // holds it only inside a product does not count. Indices are added in rising order, as
        // set_intersection needs.
        for (unsigned i = 0; i < models.models.size(); ++i) {
            const telvo::Model& m = models.models[i];
            // Multivariate models never enter this list, so the intersection drops them even if
            // the focal list has them.
            if (m.kind() == static_cast<int>(type::multivariate)) continue;
            if (std::any_of(m.fixed.begin(), m.fixed.end(),
                            [&](const anyVariable& t) { return t == M; }))
                moderatorModels.push_back(i);
        }
        if (moderatorModels.empty())
            throw telvo::error("ERROR: SIMPLE command \"" + T +
                               "\" is mispecified.\n"
                               "         The moderator variable \"" +
                               M.name() +
                               "\" must have\n"
                               "         its main effect in the model.");
        std::vector<unsigned> common;
        std::set_intersection(focalModels.begin(), focalModels.end(), moderatorModels.begin(),
                              moderatorModels.end(), std::back_inserter(common));
        if (common.empty())
            throw telvo::error("ERROR: SIMPLE command \"" + T +
                               "\" is mispecified.\n"
                               "         The focal variable \"" +
                               F.name() +
                               "\" and\n"
                               "         moderator variable \"" +
                               M.name() +
                               "\"\n"
                               "         are not in the same model.");

        // Nominal outcome models are left out with a warning. If that empties kept, the request
        // adds no groups, yet the moderator checks below still run and can throw.
        std::vector<unsigned> kept;
        std::string nominalModels;
        for (unsigned i : common) {
            if (models.models[i].kind() == static_cast<int>(type::nominal))
                nominalModels += "           " + models.models[i].name() + "\n";
            else
                kept.push_back(i);
        }
        if (!nominalModels.empty())
            telvo::warning::buffer.push_back(
                "WARNING: The focal and moderator variables in the simple command\n"
                "         \"" +
                T +
                "\" appear in nominal outcome models.\n"
                "         Simple effects will not be computed for the following nominal "
                "models:\n\n" +
                nominalModels);

        const std::vector<unsigned> columns = M.indicator();
        const auto& mv = M.variable;
        // Overwrites the moderator's columns only, and skips indices beyond width, which would
        // fall outside both arrays.
        auto setAll = [&](sstype kind, double value) {
            for (unsigned c : columns)
                if (c < width) {
                    kinds[c] = kind;
                    values(c) = value;
                }
        };
        // The evaluation points: each entry sets the moderator's columns and
        // makes one conditional effect per model.
        std::vector<std::pair<std::vector<sstype>, arma::vec>> points;
        // Stores copies, so later setAll calls do not alter points already added.
        auto addPoint = [&]() { points.emplace_back(kinds, values); };
        const telvo::error notCentred(
            "ERROR: The moderator must be centered to evaulate at\n"
            "       standard deviation units. Offending variable:\n"
            "       " +
            M.name());

        // A plain value is used as given, with no demand for centring.
        if (r.hasValue && !r.inSd) {
            setAll(telvo::sem::sstype_value, r.value);
            addPoint();
        } else if (r.hasValue) {
            // Comes before the kind test, so a fixed ordinal moderator is reported as fixed.
            if (mv->fixed())
                throw telvo::error(
                    "ERROR: Cannot specify the moderator evaluated at standard deviation\n"
                    "       units for a fixed variable. Offending variable:       " +
                    M.name());
            if (mv->kind == type::ordinal || mv->kind == type::nominal)
                throw telvo::error(
                    "ERROR: Only continuous moderators can be evaluated at\n"
                    "       standard deviation units. Offending variable:       " +
                    M.name());
            if (!isCentred(M, *this)) throw notCentred;
            // The multiple itself is stored, not a score: "m @ -1 sd" gives -1 marked sstype_sd.
            // The kind is what tells it apart from a raw value of -1.
            setAll(telvo::sem::sstype_sd, r.value);
            addPoint();
        } else if (mv->kind == type::ordinal) {
            if (M.termType == telvo::model::mean)
                throw telvo::error(
                    "ERROR: Cannot specify a latent mean moderator for ordinal variables.\n"
                    "       Offending variable: \"" +
                    M.name() + "\"");
            // One point per category, at the category's own value: categories 1, 2 and 3 give
            // three points.
            for (double category : mv->categories) {
                setAll(telvo::sem::sstype_value, category);
                addPoint();
            }
        } else if (mv->kind == type::nominal) {
            if (M.termType == telvo::model::mean)
                throw telvo::error(
                    "ERROR: Cannot specify a latent mean moderator for nominal variables.\n"
                    "       Offending variable: \"" +
                    M.name() + "\"");
            // The first point has the indicator columns at 0, which is the reference group.
            setAll(telvo::sem::sstype_value, 0.0);
            addPoint();
            for (unsigned c : columns) {
                // Clears the column set in the previous pass, so that just one indicator is 1 at a
                // time. With three columns the points are 000, 100, 010 and 001.
                setAll(telvo::sem::sstype_value, 0.0);
                if (c < width) values(c) = 1.0;
                addPoint();
            }
        } else {
            if (mv->fixed())
                throw telvo::error(
                    "ERROR: Cannot specify the moderator evaluated at standard deviation\n"
                    "       units for a fixed variable. Offending variable: \"" +
                    M.name() + "\"");
            if (columns.size() != 1) throw notModerator;
            if (!isCentred(M, *this)) throw notCentred;
            // Without "@", a continuous moderator gets three points: one sd above, at, and one sd
            // below its centre.
            for (double sd : {1.0, 0.0, -1.0}) {
                setAll(telvo::sem::sstype_sd, sd);
                addPoint();
            }
        }

        // Each model gets its own group, with slopes in the order the points were added; two
        // models and three points give two groups of three.
        for (unsigned i : kept) {
            telvo::sem::SimpleGroup group;
            group.model = i;
            for (const auto& point : points)
                group.slopes.emplace_back(static_cast<std::uint32_t>(focalColumns.front()),
                                          models.models[i], point.second, point.first);
            result.groups.push_back(std::move(group));
        }
    }
    // Runs once, after the groups of all requests are in the list.
    result.reduce();
    return result;
}
