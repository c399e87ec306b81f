/*
 * Builds a regression equation from a single outcome, moves equations and prints them. The two
 * move operations carry the same set of members and must be kept in step: a member added to the
 * class but not to both is silently lost when the model list is reordered. A moved-from model ends
 * with empty term lists. The stream operator prints the term lists and main settings as labelled,
 * indexed sections.
 */
#include "model/model.hpp"

#include <ostream>

#include "model/block.hpp"

namespace telvo {

bool Model::allow_multivariate = false;

// Everything but the outcome and the block name keeps its default from the header, so levels is -1
// and the block id is UINT_MAX. ModelList::optimize starts its multivariate blocks this way.
Model::Model(const telvo::model::anyVariable& outcome)
    : outcomes{outcome}, blockName(telvo::block::predef::none) {}

// The model list sorts and erases its models by moving them: the term lists
// and identifiers move, the residual variance and the block name are copied.
Model::Model(Model&& other) noexcept
    : outcomes(std::move(other.outcomes)),
      fixed(std::move(other.fixed)),
      random(std::move(other.random)),
      phantom(std::move(other.phantom)),
      fixedCompute(std::move(other.fixedCompute)),
      randomCompute(std::move(other.randomCompute)),
      levels(other.levels),
      outcomeLevel(other.outcomeLevel),
      identifiers(std::move(other.identifiers)),
      randomIntercept(other.randomIntercept),
      fixedIntercept(other.fixedIntercept),
      fixedInterceptSet(other.fixedInterceptSet),
      randomInterceptSet(other.randomInterceptSet),
      interceptVariable(other.interceptVariable),
      link(other.link),
      explicitLink(other.explicitLink),
      defs(other.defs),
      residualVariance(other.residualVariance),
      blockName(other.blockName),
      blockId(other.blockId),
      line(other.line) {
    // Clearing makes the source's lists empty whatever the moves left behind. defs was copied as a
    // plain pointer, so both models refer to the same object, and the defaulted destructor deletes
    // it for neither.
    other.outcomes.clear();
    other.fixed.clear();
    other.random.clear();
    other.phantom.clear();
    other.fixedCompute.clear();
    other.randomCompute.clear();
    other.identifiers.clear();
}

Model& Model::operator=(Model&& other) noexcept {
    // Without this test a self-move would reach the clear calls below and wipe the model's own
    // lists.
    if (this == &other) return *this;
    outcomes = std::move(other.outcomes);
    fixed = std::move(other.fixed);
    random = std::move(other.random);
    phantom = std::move(other.phantom);
    fixedCompute = std::move(other.fixedCompute);
    randomCompute = std::move(other.randomCompute);
    identifiers = std::move(other.identifiers);
    other.outcomes.clear();
    other.fixed.clear();
    other.random.clear();
    other.phantom.clear();
    other.fixedCompute.clear();
    other.randomCompute.clear();
    other.identifiers.clear();
    levels = other.levels;
    outcomeLevel = other.outcomeLevel;
    randomIntercept = other.randomIntercept;
    fixedIntercept = other.fixedIntercept;
    fixedInterceptSet = other.fixedInterceptSet;
    randomInterceptSet = other.randomInterceptSet;
    interceptVariable = other.interceptVariable;
    link = other.link;
    explicitLink = other.explicitLink;
    defs = other.defs;
    residualVariance = other.residualVariance;
    blockName = other.blockName;
    blockId = other.blockId;
    line = other.line;
    return *this;
}

namespace {

// An empty list still prints its label and the blank line, so the sections keep their order and
// number.
template <typename T>
void printList(std::ostream& os, const char* label, const std::vector<T>& items) {
    os << label << std::endl;
    for (std::size_t i = 0; i < items.size(); ++i) os << "  [" << i << "] = " << items[i] << std::endl;
    os << std::endl;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Model& m) {
    printList(os, "OUTCOMES: ", m.outcomes);
    printList(os, "FIXED: ", m.fixed);
    printList(os, "RANDOM: ", m.random);
    printList(os, "FIXEDCOMPUTE: ", m.fixedCompute);
    printList(os, "RANDOMCOMPUTE: ", m.randomCompute);
    printList(os, "PHANTOM: ", m.phantom);
    os << "RESIDUAL VARIANCE: " << std::endl;
    os << m.residualVariance << std::endl;
    os << std::endl;
    os << "NUMBER OF LEVELS: " << std::endl;
    os << "  [0] = " << m.levels << std::endl;
    os << std::endl;
    os << "MODEL LINK: " << std::endl;
    os << "  [0] = " << telvo::model::link_str(m.link) << std::endl;
    os << std::endl;
    os << "BLOCK: " << std::endl;
    os << "  [0] = " << m.blockName << std::endl;
    os << "  [1] = " << m.blockId << std::endl;
    return os;
}

}  // namespace telvo
