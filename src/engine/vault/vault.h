// The quarantine vault. This build has no vault yet: the type only stands in
// so that the scan tools can carry one, and every quarantine attempt without
// a usable vault answers that the file stayed where it was.
#pragma once

namespace app_lib::engine::vault {

class Vault {};

}  // namespace app_lib::engine::vault
