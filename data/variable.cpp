/*
 * Records which columns belong to a variable and to the forms derived from it, such as means,
 * lags, dummy codes and random effects, and answers requests for them by modifier. Setters store
 * column numbers as they become known, and getters pick from them, so a getter gives useful
 * answers only after the matching setter has run. lag, dummy and random specialise the base: a lag
 * refuses changes, a dummy code passes its role and centering on to its nominal variable, and a
 * random effect keeps a role of its own. The list functions at the end flatten variables into
 * parallel lists of columns, labels and type codes.
 */
#include "data/variable.hpp"
#include "data/parsing.hpp"

#include <cctype>
#include <stdexcept>

#include "app/error.hpp"

namespace telvo {
namespace data {

namespace {

// Marks a variable that has no column, such as a random effect. It must not be used to address a
// matrix.
constexpr std::uint32_t noColumn = 0xFFFFFFFFu;


// The column holding source lagged by the order that m names.
std::uint32_t lagColumn(const std::shared_ptr<variable>& source, const modifier& m) {
    const std::vector<std::uint32_t> columns = source->getLag(m);
    // A source without lags returns an empty list, while one that lacks just this order throws
    // std::out_of_range from getLag. Throwing the same type here gives callers one failure to
    // handle.
    if (columns.empty()) throw std::out_of_range("map::at");
    return columns.front();
}

[[noreturn]] void invalidLag() { throw telvo::error_debug("Invalid syntax for Lag Variable."); }
[[noreturn]] void invalidDummy() {
    throw telvo::error_debug("Invalid syntax for Dummy code variable.");
}
[[noreturn]] void invalidRandom() {
    throw telvo::error_debug("Invalid syntax for Random Effect Variable.");
}

}  // namespace

bool isLatent(const type& kind) { return kind == type::latent || kind == type::phantom; }

// One shared object for the multivariate marker. noColumn is constexpr, so its value is ready
// however early this static is initialised.
std::shared_ptr<variable> variable::_multi =
    std::make_shared<variable>(noColumn, "#_multi_#", noColumn, type::multivariate);

variable::variable(const std::uint32_t& index, const std::string& name, const std::string& label,
                   const std::uint32_t& level, const type& kind)
    : columnIndex(index), level(level), name(name), label(label), kind(kind) {}

variable::variable(const std::uint32_t& index, const std::string& name,
                   const std::uint32_t& level, const type& kind)
    : variable(index, name, name, level, kind) {}

bool variable::fixed() const { return isFixed; }
void variable::fixed(const bool& b) { isFixed = b; }
void variable::outcome() { role = usage::outcome; }

// An outcome or constant keeps its role, and cluster variables and random effects are left alone
// without an error. As outcome() overwrites unconditionally, a variable used both ways ends as an
// outcome in whichever order the two are called.
void variable::covariate() {
    if (role == usage::outcome || role == usage::constant) return;
    if (kind == type::cluster || kind == type::random_effect) return;
    role = usage::covariate;
}

telvo::data::usage variable::usage() const { return role; }
telvo::data::center variable::centered() const { return centering; }
telvo::data::center variable::centeredMeans() const { return meanCentering; }
void variable::setMean(const std::uint32_t& column) { means.push_back(column); }
void variable::setLatent(const std::uint32_t& column) { latents.push_back(column); }
void variable::setRstar(const std::uint32_t& column) { indicators.push_back(column); }

// The two lists are parallel: getRandom finds a name and takes the column at the same position, so
// both must grow together.
void variable::setRandef(const std::uint32_t& column, const std::string& effect) {
    randoms.push_back(column);
    randomNames.push_back(effect);
}

void variable::setDummy(const std::shared_ptr<variable>& code) { dummies.push_back(code); }

// For a centered outcome getIndex returns this column in place of columnIndex, which is why column
// and mode are set together.
void variable::setCentered(const std::uint32_t& column, const telvo::data::center& how) {
    centeredIndex = column;
    centering = how;
}

// Changes the mode only; centeredIndex stays as it was.
void variable::setCentered(const telvo::data::center& how) { centering = how; }
void variable::setCenteredMeans(const telvo::data::center& how) { meanCentering = how; }

void variable::setLagged(const std::uint32_t& order, const std::uint32_t& column) {
    // A lag object copies its column when it is built, so replacing an entry later would leave
    // that object on the old column.
    if (lags.count(order) != 0) throw telvo::error_debug("Lag already set");
    lags[order] = column;
}

// Renaming happens before any lag is recorded, so the lag map starts over.
void variable::rename(const std::string& newName) {
    // The old name must be saved before it is overwritten. Renaming y to z leaves name z and label
    // y, and names() goes on reporting y.
    label = name;
    name = newName;
    latentAsPredictor = false;
    lags.clear();
}

std::vector<std::uint32_t> variable::getIndex() const {
    // A nominal variable is represented by its dummy columns. Until codes are set it falls through
    // and gives its own column.
    if (kind == type::nominal && !dummies.empty()) {
        std::vector<std::uint32_t> columns;
        columns.reserve(dummies.size());
        for (const auto& code : dummies) columns.push_back(code->columnIndex);
        return columns;
    }
    // Only an outcome switches to the centered column; a centered predictor still reports its
    // original one.
    if (centering == center::none || role != usage::outcome) return {columnIndex};
    return {centeredIndex};
}

// A nominal variable's mean columns lie identifier by identifier, one column
// per dummy code within each identifier; any other variable has one column per
// identifier.
std::vector<std::uint32_t> variable::getMeans(const modifier& m) const {
    // Without a modifier all mean columns are returned. If no means are set the result is empty
    // even when a modifier names one, so no error is raised in that case.
    if (m.empty() || means.empty()) return means;
    const std::vector<std::string> names = meanNames();
    const std::size_t perIdentifier = kind == type::nominal && !dummies.empty() ? dummies.size() : 1;
    // Guards the iterator arithmetic below, which relies on a full block for every identifier.
    // With 2 identifiers and 3 dummy codes there must be 6 columns, and the second identifier (k =
    // 1) owns entries 3 to 5.
    if (names.size() * perIdentifier != means.size()) throw telvo::error_debug("Means not set!");
    const std::string wanted = m.string();
    std::vector<std::uint32_t> columns;
    for (std::size_t k = 0; k < names.size(); ++k)
        if (sameName(names[k], wanted))
            columns.insert(columns.end(), means.begin() + static_cast<std::ptrdiff_t>(k * perIdentifier),
                           means.begin() + static_cast<std::ptrdiff_t>((k + 1) * perIdentifier));
    if (columns.empty())
        throw telvo::error("ERROR: Unable to find mean: '" + name + ".mean" + wanted + "'");
    return columns;
}

std::vector<std::string> variable::getMeanNames(const modifier& m) const {
    const std::vector<std::string> all = meanNames();
    if (m.empty()) return all;
    const std::string wanted = m.string();
    std::vector<std::string> found;
    for (const std::string& n : all)
        if (sameName(n, wanted)) found.push_back(n);
    if (found.empty())
        throw telvo::error("ERROR: Unable to find mean: '" + name + ".mean" + wanted + "'");
    return found;
}

// The order of identifiers must be the order in which their mean columns were added, because
// getMeans turns a position in this list into a block of columns. The brackets are part of the
// text compared with a modifier.
std::vector<std::string> variable::meanNames() const {
    std::vector<std::string> result;
    result.reserve(identifiers.size());
    for (const auto& id : identifiers) result.push_back("[" + id->name + "]");
    return result;
}

// Three cases differ: an empty modifier is an error, a variable without any lags gives an empty
// list, and an order missing among existing lags throws std::out_of_range from at().
std::vector<std::uint32_t> variable::getLag(const modifier& m) const {
    if (m.empty()) throw telvo::error_debug("Cannot have empty modifier.");
    if (lags.empty()) return {};
    return {lags.at(m.number())};
}

std::vector<modifier> variable::getLagNames() const {
    std::vector<modifier> result;
    for (const auto& entry : lags) result.emplace_back(std::to_string(entry.first));
    return result;
}

std::vector<std::uint32_t> variable::getRandom(const modifier& m) const {
    // An empty modifier selects the columns of all effects. A named effect that is not found
    // throws below, also when no random effects are set, unlike getMeans.
    if (m.empty()) return randoms;
    const std::string wanted = m.string();
    std::vector<std::uint32_t> columns;
    for (std::size_t k = 0; k < randoms.size() && k < randomNames.size(); ++k)
        if (sameName(randomNames[k], wanted)) columns.push_back(randoms[k]);
    if (columns.empty())
        throw telvo::error("ERROR: Unable to find random effect: '" + name + wanted + "'");
    return columns;
}

// Uses the same test for dummy codes as getIndex, so that labels and columns agree in number and
// order. Change both together.
std::vector<std::string> variable::names() const {
    if (kind == type::nominal && !dummies.empty()) {
        std::vector<std::string> labels;
        labels.reserve(dummies.size());
        for (const auto& code : dummies) labels.push_back(code->label);
        return labels;
    }
    return {label};
}

// The variable's own column, without regard to centering or dummy codes; getIndex takes both into
// account.
std::uint32_t variable::index(const std::shared_ptr<variable>& v) { return v->columnIndex; }

std::ostream& operator<<(std::ostream& out, const variable& v) { return out << v.name; }

// ---- lag -------------------------------------------------------------------

lag::lag(const std::shared_ptr<variable>& source, const modifier& m)
    : variable(lagColumn(source, m), source->name + ".lag" + m.string(),
               source->label + ".lag" + m.string(), source->level, type::lag),
      source(source), lagModifier(m) {}

// A lag has no role or centering of its own: these queries give neutral answers, and the setters
// overridden below throw, so that changes have to be made on the source variable.
bool lag::fixed() const { return false; }
void lag::fixed(const bool&) { invalidLag(); }
void lag::outcome() { invalidLag(); }
void lag::covariate() { invalidLag(); }
telvo::data::usage lag::usage() const { return usage::none; }
telvo::data::center lag::centered() const { return center::none; }
telvo::data::center lag::centeredMeans() const { return center::none; }
void lag::setMean(const std::uint32_t&) { invalidLag(); }
void lag::setLatent(const std::uint32_t&) { invalidLag(); }
void lag::setRstar(const std::uint32_t&) { invalidLag(); }
void lag::setRandef(const std::uint32_t&, const std::string&) { invalidLag(); }
void lag::setDummy(const std::shared_ptr<variable>&) { invalidLag(); }
void lag::setCentered(const std::uint32_t&, const telvo::data::center&) { invalidLag(); }
void lag::setCentered(const telvo::data::center&) { invalidLag(); }
void lag::setCenteredMeans(const telvo::data::center&) { invalidLag(); }
void lag::rename(const std::string&) { invalidLag(); }

// ---- dummy -----------------------------------------------------------------

dummy::dummy(const std::shared_ptr<variable>& parent, const std::uint32_t& index,
             const std::string& name, const std::string& label)
    : variable(index, name, label, parent->level, type::dummy), parent(parent) {}

dummy::dummy(const std::shared_ptr<variable>& parent, const std::uint32_t& index,
             const std::string& name)
    : dummy(parent, index, name, name) {}

// The nominal variable owns its codes through shared pointers, so the link back is weak to avoid
// an ownership cycle. The returned pointer keeps the parent alive for the duration of a forwarded
// call.
std::shared_ptr<variable> dummy::nominal() const {
    std::shared_ptr<variable> owner = parent.lock();
    if (!owner) throw telvo::error_debug("A dummy code outlived its nominal variable.");
    return owner;
}

// State is held once, in the parent. Making one code an outcome or covariate therefore does so for
// the nominal variable and all its sibling codes.
bool dummy::fixed() const { return nominal()->fixed(); }
void dummy::fixed(const bool& b) { nominal()->fixed(b); }
void dummy::outcome() { nominal()->outcome(); }
void dummy::covariate() { nominal()->covariate(); }
telvo::data::usage dummy::usage() const { return nominal()->usage(); }
telvo::data::center dummy::centered() const { return nominal()->centered(); }
telvo::data::center dummy::centeredMeans() const { return nominal()->centeredMeans(); }

void dummy::setMean(const std::uint32_t&) {
    throw telvo::error("ERROR: Cannot use '.mean' for individual dummy codes.");
}

void dummy::setLatent(const std::uint32_t&) { invalidDummy(); }
void dummy::setRstar(const std::uint32_t&) { invalidDummy(); }
void dummy::setRandef(const std::uint32_t&, const std::string&) { invalidDummy(); }
void dummy::setDummy(const std::shared_ptr<variable>&) { invalidDummy(); }
void dummy::setCentered(const std::uint32_t&, const telvo::data::center&) { invalidDummy(); }
void dummy::setCentered(const telvo::data::center&) { invalidDummy(); }
void dummy::setCenteredMeans(const telvo::data::center&) { invalidDummy(); }

// A renamed dummy code is built afresh: same column, parent and categories.
void dummy::rename(const std::string& newName) {
    // Set aside because the base part is about to be replaced as a whole.
    std::vector<double> kept = std::move(categories);
    variable& base = *this;
    // Assigning through a variable reference replaces only the base part, so parent survives. The
    // new object is complete before the assignment, so it still reads the old name, which becomes
    // the label as in variable::rename. Whatever else the base holds returns to its constructed
    // state.
    base = variable(columnIndex, newName, name, nominal()->level, type::dummy);
    categories = std::move(kept);
}

// ---- random ----------------------------------------------------------------

random::random(const std::shared_ptr<variable>& outcomeVariable,
               const std::shared_ptr<variable>& identifier,
               const telvo::random_effect& statement)
    : variable(noColumn, statement.name, identifier->level, type::random_effect),
      outcomeVariable(outcomeVariable), identifier(identifier), statement(statement) {}

bool random::fixed() const { return false; }
void random::fixed(const bool&) { invalidRandom(); }
void random::outcome() { invalidRandom(); }
// Kept in a separate field, since variable::covariate ignores random effects. This is the one
// change of role that a random effect accepts.
void random::covariate() { randomRole = usage::covariate; }
telvo::data::usage random::usage() const { return randomRole; }
telvo::data::center random::centered() const { return center::none; }
telvo::data::center random::centeredMeans() const { return center::none; }
void random::setMean(const std::uint32_t&) { invalidRandom(); }
void random::setLatent(const std::uint32_t&) { invalidRandom(); }
void random::setRstar(const std::uint32_t&) { invalidRandom(); }
void random::setRandef(const std::uint32_t&, const std::string&) { invalidRandom(); }
void random::setDummy(const std::shared_ptr<variable>&) { invalidRandom(); }
void random::setCentered(const std::uint32_t&, const telvo::data::center&) { invalidRandom(); }
void random::setCentered(const telvo::data::center&) { invalidRandom(); }
void random::setCenteredMeans(const telvo::data::center&) { invalidRandom(); }
void random::rename(const std::string&) { invalidRandom(); }

std::shared_ptr<random> random::convert(const std::shared_ptr<variable>& v) {
    // The cast gives null both for a null pointer and for another kind of variable, so both end in
    // the error. The result shares ownership with v.
    std::shared_ptr<random> effect = std::dynamic_pointer_cast<random>(v);
    if (!effect) throw telvo::error_debug("Not a random effect!");
    return effect;
}

std::vector<std::shared_ptr<random>> random::convert(
    const std::vector<std::shared_ptr<variable>>& list) {
    std::vector<std::shared_ptr<random>> effects;
    effects.reserve(list.size());
    // Order is kept, and one element of another kind makes the whole conversion throw.
    for (const auto& v : list) effects.push_back(convert(v));
    return effects;
}

// Static lookup of the variable whose effect v is, not to be confused with the setter outcome(),
// which throws for a random effect.
std::shared_ptr<variable> random::outcome(const std::shared_ptr<variable>& v) {
    return convert(v)->outcomeVariable;
}

// ---- lists -------------------------------------------------------------------

std::vector<std::uint32_t> convert(const std::vector<std::shared_ptr<variable>>& list) {
    std::vector<std::uint32_t> columns;
    for (const auto& v : list) {
        const std::vector<std::uint32_t> own = v->getIndex();
        columns.insert(columns.end(), own.begin(), own.end());
    }
    return columns;
}

std::vector<std::string> convert_string(const std::vector<std::shared_ptr<variable>>& list) {
    std::vector<std::string> labels;
    for (const auto& v : list) {
        const std::vector<std::string> own = v->names();
        labels.insert(labels.end(), own.begin(), own.end());
    }
    return labels;
}

}  // namespace data

arma::Col<std::int32_t> convert_type(const std::vector<std::shared_ptr<data::variable>>& list) {
    std::vector<std::int32_t> codes;
    for (const auto& v : list) {
        // One type code is written per column from getIndex, which keeps the result aligned with
        // data::convert for the same list.
        const std::size_t n = v->getIndex().size();
        std::int32_t code;
        switch (v->kind) {
            case data::type::continuous:
            case data::type::intercept:
            case data::type::cluster: code = 0; break;
            case data::type::ordinal: code = 1; break;
            // One code for all dummy columns of a nominal variable, which also
            // tells the variable.
            case data::type::nominal: code = static_cast<std::int32_t>(v->columnIndex) + 3; break;
            // Kinds without a case above, among them latent variables, lags and single dummy
            // codes, are refused here.
            default:
                throw telvo::error(
                    "ERROR: Non Supported variable time in manifest. Please use latent in OPTIONS "
                    "line.");
        }
        codes.insert(codes.end(), n, code);
    }
    return arma::Col<std::int32_t>(codes);
}

}  // namespace telvo
