#include "sem/models/predictors/variable.hpp"

#include "app/error.hpp"
#include "data/cluster_levels.hpp"
#include "data/parsing.hpp"

namespace telvo::convert {

std::string to_string(const telvo::lm& mode) {
    switch (mode) {
        case telvo::lm::none: return "none";
        case telvo::lm::noc: return "noc";
        case telvo::lm::cgm: return "cgm";
        case telvo::lm::cwc: return "cwc";
    }
    throw telvo::error_debug("Centering not recognized.");
}

}  // namespace telvo::convert

namespace telvo::sem {

Variable::Variable(const bool& isMissing, const std::vector<bool>& level, const std::vector<arma::uvec>& xInd,
                   arma::uvec yInd, const arma::uvec& dataInd, const unsigned& nLvl, const unsigned& mLvl,
                   const bool& nominal, const int& type)
    : isMissing(isMissing),
      level(level),
      xInd(xInd),
      yInd(std::move(yInd)),
      dataInd(dataInd),
      nLvl(nLvl),
      mLvl(mLvl),
      nominal(nominal),
      type(type),
      varCentered(telvo::lm::noc),
      clmCentered(telvo::lm::noc) {}

Variable::~Variable() = default;

void Variable::printCommon(std::ostream& out) const {
    out << "YIND: " << std::endl;
    yInd.print(out);
    out << std::endl;
    out << "ISMISSING  = " << (isMissing ? 1 : 0) << std::endl;
    out << "NLVL       = " << nLvl << std::endl;
    out << "MLVL       = " << mLvl << std::endl;
    out << "TYPE       = " << type << std::endl;
    out << "NOMINAL    = " << (nominal ? 1 : 0) << std::endl;
    out << "LEVEL: " << std::endl;
    telvo::operator<<(out, level);
    out << std::endl;
    out << "XIND: " << std::endl;
    telvo::operator<<(out, xInd);
    out << std::endl;
    out << "DATAIND: " << std::endl;
    dataInd.print(out);
    out << std::endl;
    out << "VARCENTERED = " << telvo::convert::to_string(varCentered) << std::endl;
    out << "CLMCENTERED = " << telvo::convert::to_string(clmCentered) << std::endl;
}

}  // namespace telvo::sem
