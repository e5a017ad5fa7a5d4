/*
 * Returns fixed absolute paths, built anew on each call; /usr/local also lies below the first
 * list's /usr.
 */
#include "platform/system/folders.h"

namespace app_lib::platform {

std::vector<std::string> system_trees() {
  return {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/boot"};
}

std::vector<std::string> config_trees() {
  return {"/etc"};
}

std::vector<std::string> administrator_trees() {
  return {"/usr/local"};
}

}  // namespace app_lib::platform
