#include "service/update/refuse.h"

#include "platform/service_log.h"

namespace app_lib::update_service {

update_pipe::Reply refuse(std::string reason) {
  log_line("refused: " + reason);
  update_pipe::Reply reply;
  reply.reason = std::move(reason);
  return reply;
}

}  // namespace app_lib::update_service
