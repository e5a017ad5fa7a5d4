// The service's problem-report sender: the problems the service recorded go
// to the maker's service with the source "desktop_service", signed with this
// computer's company device token while one opens here (unsigned otherwise),
// each round waiting on a thread of the host's own until the host stops.
#pragma once

#include <memory>

#include "net/error_report/sender.h"

namespace app_lib::db {
class Database;
}

namespace app_lib::protection_service::host {

struct ProtectionHost;

// The sender over the service's API client and database; the token is read
// afresh each round, so an enrolment or a leave counts from the next one.
error_report::Sender service_problem_sender(std::shared_ptr<const api::ApiClient> client,
                                            std::shared_ptr<db::Database> database, error_report::Wait wait);

// Waits on a thread "problem-reports" counted among the host's, holding the
// host weakly: `then` runs after the delay unless the host stops (or is
// gone) first.
error_report::Wait host_thread_wait(const std::shared_ptr<ProtectionHost>& host);

// Starts the host's sender: its first round 30 seconds from now.
void start_problem_sender(const std::shared_ptr<ProtectionHost>& host);

}  // namespace app_lib::protection_service::host
