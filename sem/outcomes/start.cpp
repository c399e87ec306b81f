#include "sem/outcomes/start.hpp"

#include <cmath>
#include <vector>

#include "app/error.hpp"
#include "data/density.hpp"
#include "expr/node.hpp"

namespace telvo::sem::sem {

namespace {

std::size_t clusterCount(const estimator::cluster& c, unsigned g) {
    if (g < c.clusterCounts.size() && c.clusterCounts[g] != nullptr) return *c.clusterCounts[g];
    return c.selectors[g]->count.size();
}

// y through the single outcome's transformation, with the transformation
// parameter (slot 0) held at 1.
arma::vec transformed(const telvo::Model& model, const arma::vec& y) {
    const telvo::evaluate::pair p = model.pair();
    if (p.identity || p.forward == nullptr) return y;
    std::unique_ptr<telvo::evaluate::node> forward(p.forward->copy());
    telvo::evaluate::node one(1.0);
    forward->register_var(&one, 0);
    return forward->eval(arma::mat(y));
}

// Variance components of a continuous outcome with L >= 1 levels above it:
// the nested analysis of variance with plain average cluster sizes.
std::vector<double> nestedAnova(const arma::vec& y, const estimator::cluster& units, unsigned L, double U,
                                double scale) {
    std::vector<arma::vec> means(L + 1);
    if (units.firstRows == nullptr || units.firstRows->n_elem == 0) {
        means[0] = y;
    } else {
        means[0] = y(*units.firstRows);
    }
    std::vector<double> size(L + 1);
    for (unsigned g = 0; g < L; ++g) {
        const std::size_t J = clusterCount(units, g);
        means[g + 1].set_size(J);
        double rows = 0.0;
        for (std::size_t c = 0; c < J; ++c) {
            const arma::uvec r = units.sel(static_cast<int>(g), static_cast<int>(c));
            rows += static_cast<double>(r.n_elem);
            means[g + 1][c] = r.n_elem == 0 ? arma::datum::nan : arma::mean(y(r));
        }
        size[g] = rows / static_cast<double>(J);
    }
    size[L] = static_cast<double>(clusterCount(units, L - 1));

    auto product = [&](unsigned from, unsigned to) {  // size[from] * ... * size[to - 1]
        double p = 1.0;
        for (unsigned k = from; k < to; ++k) p *= size[k];
        return p;
    };
    std::vector<double> ms(L + 1);
    for (unsigned j = 0; j <= L; ++j) {
        double ss = 0.0;
        for (arma::uword i = 0; i < means[j].n_elem; ++i) {
            double m;
            if (j == L) {
                m = U;
            } else {
                m = means[j + 1][(*units.unitClusters[j])[i]];
            }
            ss += (means[j][i] - m) * (means[j][i] - m);
        }
        ss *= product(0, j);
        ms[j] = j < L ? ss / ((size[j] - 1.0) * product(j + 1, L + 1)) : ss / (size[L] - 1.0);
    }
    std::vector<double> V;
    for (unsigned u = 1; u <= L; ++u) V.push_back((ms[u] - ms[u - 1]) / product(0, u) * scale);
    V.push_back(ms[0] * scale);
    return V;
}

// True when the random terms hold an intercept of level index t.
bool hasRandomInterceptAt(const telvo::Model& model, unsigned t) {
    for (const auto& term : model.random) {
        if (!term.variable || term.variable->kind != telvo::data::type::intercept) continue;
        const auto& id = term.modifier.var;
        if (id && id->kind == telvo::data::type::cluster) {
            if (id->level == t) return true;
            continue;
        }
        if (id) continue;
        const bool aboveCases = term.termType == telvo::model::mean || term.termType == telvo::model::random_effect;
        if (aboveCases ? term.variable->level != 0 : true) return true;
    }
    return false;
}

}  // namespace

arma::vec generateStarts(const telvo::Model& model, const arma::mat& data, const estimator::cluster& units,
                         const double& startOffset, const double& startScale) {
    const std::vector<unsigned> yind = model.yind();
    arma::vec y = data.col(yind.at(0));
    const arma::uvec missing = arma::find_nonfinite(y);
    const arma::uvec observed = arma::find_finite(y);
    if (model.outcomes.size() == 1 && model.link != telvo::model::variance_model) y = transformed(model, y);

    const int kind = model.kind();
    const unsigned L = model.levels > 0 ? static_cast<unsigned>(model.levels) : 0u;
    double U = observed.n_elem == 0 ? arma::datum::nan : arma::mean(y(observed));
    std::vector<double> V;

    auto varObserved = [&] { return observed.n_elem < 2 ? arma::datum::nan : arma::var(arma::vec(y(observed))); };
    switch (kind) {
        case 0: {
            y(missing).fill(U);
            if (L == 0) {
                V = {arma::var(y) * startScale};
            } else {
                V = nestedAnova(y, units, L, U, startScale);
            }
            // A level with a single cluster has no between-cluster mean
            // square. The set-up refuses random effects there, so its
            // component starts nothing and the residual keeps the whole
            // variance of the cases. Its mean square divides by a count of
            // 0: 0 / 0 when the outcome is complete, but a rounding residue
            // over 0 (an infinite component) once the missing values are
            // filled with the observed mean, so the count alone decides.
            std::vector<bool> single(V.size(), false);
            for (std::size_t u = 0; u + 1 < V.size(); ++u)
                single[u] = clusterCount(units, static_cast<unsigned>(u)) < 2;
            // A non-positive (or undefined) component takes an equal share of
            // the total over the levels that have one; a total that is not
            // positive has no usable start.
            bool usable = true;
            double s = 0.0;
            std::size_t shared = 0;
            for (std::size_t u = 0; u < V.size(); ++u) {
                if (single[u]) {
                    V[u] = 0.0;
                    continue;
                }
                usable = usable && V[u] > 0.0;
                s += V[u];
                ++shared;
            }
            if (!usable) {
                // No spread to start from: too few cases or clusters, or
                // an outcome without observed variation.
                if (!(s > 0.0))
                    throw telvo::error(
                        "ERROR: The observed values of an outcome have no spread to start the sampler from:\n"
                        "       the data have too few cases or clusters for the model, or the outcome\n"
                        "       does not vary. Please use more cases or a simpler model.");
                for (std::size_t u = 0; u < V.size(); ++u)
                    if (!single[u]) V[u] = s / static_cast<double>(shared);
            }
            break;
        }
        case 3:
        case 12: {
            if (kind == 3) V.assign(L, startScale);
            const double vo = varObserved();
            V.push_back(vo * startScale);
            U = std::log(vo);
            break;
        }
        default:
            if (kind == 6) {
                U = missing.n_elem > 0
                        ? telvo::iPhi(static_cast<double>(missing.n_elem) / static_cast<double>(y.n_elem), true)
                        : -5.0;
            }
            V.assign(L, startScale);
            V.push_back(1.0);
            break;
    }

    std::vector<double> result;
    // Random-effect covariance matrices, one lower triangle per random level.
    for (unsigned t = 0; t < L; ++t) {
        const std::vector<telvo::model::parameter> params = model.randomParameters(L - 1 - t);
        for (std::size_t r = 0; r < params.size(); ++r) {
            for (std::size_t c = 0; c <= r; ++c) {
                if (c < r) {
                    result.push_back(0.0);
                } else if (params[r].hasStart) {
                    result.push_back(startScale * params[r].startValue);
                } else if (r == 0) {
                    result.push_back(hasRandomInterceptAt(model, t) && t < V.size() - 1 ? V[t] : 1.0);
                } else {
                    result.push_back(1.0);
                }
            }
        }
    }

    // Residual variance.
    const bool scaleModel = model.link == telvo::model::yjt_scale || model.link == telvo::model::scale;
    if (kind != 12 && !scaleModel) {
        const telvo::model::parameter& p = model.residualVariance;
        if (!p.isEstimated) {
            result.push_back(p.fixedValue);
        } else if (kind == 1 || kind == 4) {
            result.push_back(V.back());
        } else if (!p.hasStart) {
            result.push_back(startScale * V.back());
        } else {
            result.push_back(startScale * p.startValue);
        }
    }

    // The intercept and the given starts move by startOffset standard errors.
    // A variance model's coefficients are on the log-variance scale, where
    // the standard error of a log variance from n units is sqrt(2 / n)
    // whatever the outcome's units; the outcome's variance over n would move
    // them by thousands for an outcome in large units.
    const double unitCount = units.units > 0 ? static_cast<double>(units.units) : static_cast<double>(data.n_rows);
    const double offset = startOffset * std::sqrt((kind == 12 ? 2.0 : V.back()) / unitCount);
    const std::vector<telvo::model::parameter> fixedParams = model.fixedParameters();
    const std::size_t nFixed = model.xind().size() + model.xindInter().size();
    const std::size_t first = result.size();
    for (std::size_t j = 0; j < nFixed; ++j) {
        const telvo::model::parameter& p = fixedParams.at(j);
        if (!p.isEstimated) {
            result.push_back(p.fixedValue);
        } else if (p.hasStart) {
            result.push_back(p.startValue + offset);
        } else if (j == 0 && model.fixedIntercept) {
            result.push_back(U + offset);
        } else {
            result.push_back(0.0);
        }
    }

    // Thresholds from the cumulative category shares, the first moved to 0.
    if (kind == 1) {
        const arma::vec yo = y(observed);
        const arma::vec categories = arma::unique(yo);
        const double n = static_cast<double>(yo.n_elem);
        std::vector<double> t;
        double cumulative = 0.0;
        for (arma::uword c = 0; c + 1 < categories.n_elem; ++c) {
            cumulative += static_cast<double>(arma::accu(yo == categories[c])) / n;
            t.push_back(telvo::iPhi(cumulative, true));
        }
        if (!t.empty()) {
            const double t0 = t[0];
            for (double& v : t) v -= t0;
            if (model.fixedIntercept && nFixed > 0 && fixedParams[0].isEstimated && !fixedParams[0].hasStart)
                result[first] = offset - t0;
            result.insert(result.end(), t.begin(), t.end());
        }
    }
    return arma::vec(result);
}

}  // namespace telvo::sem::sem
