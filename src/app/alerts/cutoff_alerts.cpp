/*
 * Turns a difference between the service's latest answer and the remembered one into a single
 * notice. The memory is a plain member and is not stored, so it starts as `NotKnown` with each new
 * object.
 */
#include "app/alerts/cutoff_alerts.h"

#include <fmt/format.h>

namespace app_lib::cutoff_alerts {

alerts::Notice texts(const network_cutoff::ForThePerson& now) {
  if (!now.on) {
    return alerts::Notice{"This computer has its network back",
                          "It can reach the internet and other computers again.", "/"};
  }
  return alerts::Notice{
      "This computer is cut off from the network",
      fmt::format("{} cut it off to keep it safe. Open Corvantis to see why, and how to reach {}.",
                  now.organization.value_or("Your company"), now.contact.value_or("your administrator")),
      "/"};
}

std::optional<alerts::Seconds> CutoffAlerts::round() {
  if (!deps_.service || !deps_.service->is_up()) return kWait;
  auto answer = deps_.service->network_cutoff();
  // A failed request leaves `previous_` alone, so On, failure, Off is still told as one change
  // from On to Off.
  if (!answer) return kWait;

  const Previous now = answer->on ? Previous::On : Previous::Off;
  if (previous_ != Previous::NotKnown && previous_ != now) {
    alerts::tell(kTarget, texts(*answer), deps_.notices);
    // Only a cut-off brings the window forward; the network coming back does not.
    if (answer->on && deps_.show_main_window) deps_.show_main_window();
  }
  previous_ = now;
  return kWait;
}

}  // namespace app_lib::cutoff_alerts
