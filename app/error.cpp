#include "app/error.hpp"

namespace telvo {

error_no_mean::error_no_mean(const std::string& name)
    : text("ERROR: Cannot specify a cluster mean for \"" + name + "\".\n" +
           "       The variable is observed at the highest level.\n" +
           "       Remove \"" + name + ".mean" + "\" from the MODEL command.") {}

error_cwc_mean::error_cwc_mean(const std::string& name)
    : text("ERROR: Cannot group mean center the variable \"" + name + "\" latent cluster means.\n" +
           "       The variable needs to have three-levels.") {}

error_cwc::error_cwc(const std::string& name)
    : text("ERROR: Cannot group mean center the variable \"" + name + "\".\n" +
           "       The variable is observed at the highest level.") {}

}  // namespace telvo
