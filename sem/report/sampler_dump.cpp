/*
 * Streams the predictor set-up as text, first the sampler-wide lists and matrices and then one
 * numbered section per predictor model. It changes nothing in the sampler and returns the stream
 * so that calls can be chained.
 */
#include "sem/report/sampler_dump.hpp"

namespace telvo::sem::report {

namespace {

// Works for any list with size() and operator[] whose elements can be streamed; an empty list
// prints its title alone.
template <class List>
void numberedList(std::ostream& out, const char* title, const List& list) {
    out << title << std::endl;
    for (std::size_t i = 0; i < list.size(); ++i) out << "  [" << i << "] = " << list[i] << std::endl;
    out << std::endl;
}

void matrices(std::ostream& out, const std::vector<arma::umat>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        out << "  [" << i << "] = [matrix size: " << list[i].n_rows << "x" << list[i].n_cols << "]" << std::endl;
        // An empty matrix is shown by its size line only.
        if (!list[i].is_empty()) {
            out << std::endl;
            list[i].print(out);
            out << std::endl;
        }
    }
}

}  // namespace

std::ostream& dump(std::ostream& out, const sampler_view& sampler) {
    out << "\n--- PREDICTOR MODELS ---\n" << std::endl;
    numberedList(out, "COVARS: ", sampler.covariates);
    numberedList(out, "LEVEL: ", sampler.levels);
    out << "COVARMEANS: " << std::endl;
    matrices(out, sampler.covariateMeans);
    out << "LEVELCOVAR: " << std::endl;
    matrices(out, sampler.levelCovariates);
    numberedList(out, "FIXEDLIST: ", sampler.fixedList);
    for (std::size_t i = 0; i < sampler.predictors.size(); ++i) {
        out << "\n--- PREDICTOR " << i << " ---\n" << std::endl;
        // The debug printer is tested first, so a model without one gets just its heading.
        if (sampler.predictors[i].printDebug) sampler.predictors[i].printDebug(out);
        out << std::endl;
    }
    return out;
}

}  // namespace telvo::sem::report
