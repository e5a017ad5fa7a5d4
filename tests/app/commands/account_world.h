// What the account tests share: the person's folders in a temporary place, a
// database, the stand-in API server with its web app, an API client on it, an
// app with a headless shell, and a stand-in browser for the sign-in.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/app.h"
#include "app/auth/pending.h"
#include "app/checkin/check_in.h"
#include "app/commands.h"
#include "app/commands/auth.h"
#include "app/headless_shell.h"
#include "base/runtime.h"
#include "net/api/client.h"
#include "platform/system/paths.h"
#include "store/db/database.h"
#include "store/db/settings.h"
#include "support/api_stub.h"
#include "support/standin_browser.h"
#include "support/temp_folder.h"

namespace app_lib::commands::testing {

class AccountWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::folders();
    platform::Folders mine = saved_;
    mine.data = temp_ / "machine";
    mine.user_config = temp_ / "config";
    platform::set_folders(mine);
    auto database = db::Database::open(temp_ / "data");
    ASSERT_TRUE(database) << database.error().display();
    database_ = *database;
    client_ = new_client();
    runtime_ = std::make_shared<Runtime>(2, 4);
    shell_ = std::make_shared<HeadlessShell>();
    app_ = std::make_shared<App>(runtime_, shell_);
    app_->manage(client_);
    app_->manage(database_);
    app_->manage(pending_);
    table_ = build_command_table();
  }
  void TearDown() override {
    runtime_->shutdown();
    platform::set_folders(saved_);
  }

  std::shared_ptr<api::ApiClient> new_client() {
    auto client = api::ApiClient::create(std::nullopt, false, {.base_url = stub_.base_url()});
    EXPECT_TRUE(client);
    return client ? *client : nullptr;
  }

  // A sign-in as the front end's command starts it, with a stand-in browser.
  auth::SignIn sign_in(openers::LinkOpener open_link) {
    auth::SignIn s;
    s.client = client_;
    s.database = database_;
    s.pending = pending_;
    s.app = app_;
    s.open_link = std::move(open_link);
    return s;
  }

  ipc::Answer invoke(std::string command, json::Value args = json::Value::object()) {
    return shell_->invoke(app_, table_, std::move(command), std::move(args)).get();
  }

  std::optional<std::string> stored(std::string_view key) {
    auto value = db::sqlite::get_setting(*database_, key);
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
  }

  test_support::TempFolder temp_;
  platform::Folders saved_;
  test_support::ApiStub stub_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<api::ApiClient> client_;
  std::shared_ptr<app_lib::auth::PendingSignIn> pending_ = std::make_shared<app_lib::auth::PendingSignIn>();
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<HeadlessShell> shell_;
  std::shared_ptr<App> app_;
  CommandTable table_;
};

}  // namespace app_lib::commands::testing
