#include "update_service/refuse.h"

#include "lib/folders.h"

namespace app_lib::update_service {

update_pipe::Reply refuse(std::string reason) {
  // One refusal is one log line, whatever the reason holds.
  std::string line = "refused: " + reason;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  service_log_line(line);
  update_pipe::Reply reply;
  reply.reason = std::move(reason);
  return reply;
}

}  // namespace app_lib::update_service
