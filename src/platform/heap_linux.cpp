#include "platform/heap.h"

#include <malloc.h>

namespace app_lib::platform {

void give_back_free_memory() { ::malloc_trim(0); }

}  // namespace app_lib::platform
