/*
 * Tests the desktop notifier against a fake notification server. Each test starts a server with a
 * capability list, creates a notifier with make_notifier, and calls show, show_with_buttons or
 * withdraw. It then reads back what the server received with wait_for(n), which waits for the n-th
 * notification. Activations records the arguments passed to the activation callback, and the
 * thread each call ran on, so tests can check that actions reach the GUI thread that desktop()
 * provides. SetUp calls desktop() before every test so that this environment exists before any
 * server or notifier is made.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tray/fake_services.h"
#include "tray/tray.h"

namespace zemrix::tray::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Capability lists the fake server advertises. Only MARKUP_SERVER includes "body-markup", and that
// capability is what decides whether the body must be escaped in the first test.
const std::vector<std::string> PLAIN_SERVER{"body", "actions"};
const std::vector<std::string> MARKUP_SERVER{"body", "body-markup", "actions"};

// What reached `on_activate`, and on which thread.
class Activations {
 public:
  // Every returned callback appends to this one object under the mutex, because the notifier calls
  // it from another thread while the test reads. The lambda captures this, so the Activations must
  // outlive any notification that can still fire.
  std::function<void(const std::string&)> callback() {
    return [this](const std::string& argument) {
      std::lock_guard lock(mutex_);
      arguments_.push_back(argument);
      threads_.push_back(std::this_thread::get_id());
    };
  }
  // Polls through eventually until at least count calls are recorded. If they never arrive it adds
  // a failure but still returns what was recorded, so a following ElementsAre shows the actual
  // list.
  std::vector<std::string> wait_for(std::size_t count) {
    EXPECT_TRUE(eventually([&] { return arguments().size() >= count; })) << "fewer than " << count << " activations";
    return arguments();
  }
  // Returns a copy taken under the lock, so callers never read a vector that the callback thread
  // is appending to.
  std::vector<std::string> arguments() const {
    std::lock_guard lock(mutex_);
    return arguments_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> arguments_;
  std::vector<std::thread::id> threads_;
};

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override { desktop(); }
};

TEST_F(NotifierTest, ShowPassesTextsAppNameAndLogo) {
  struct Case {
    const char* name;
    std::vector<std::string> capabilities;
    std::string body;
    std::string body_on_server;
  };
  // The same markup-like body goes to a server with and without markup support. The third case
  // ends on a lone lead byte 0xC3, which must come out as U+FFFD (EF BF BD) rather than cause an
  // error.
  const std::vector<Case> cases{
      {"server without markup gets the text as it is", PLAIN_SERVER, "<b>Ana</b> & co", "<b>Ana</b> & co"},
      {"markup server gets markup-like text escaped", MARKUP_SERVER, "<b>Ana</b> & co",
       "&lt;b&gt;Ana&lt;/b&gt; &amp; co"},
      {"invalid UTF-8 is repaired, not refused", PLAIN_SERVER, "caf\xC3", "caf\xEF\xBF\xBD"},
  };
  // The logo sits under a directory whose name contains a space. show receives the literal path,
  // but the server must receive a file URI in which that space is written as %20.
  const fs::path logo = desktop().dir.path() / "brand dir" / "zemrix.png";
  const std::string logo_uri = "file://" + (desktop().dir.path() / "brand%20dir" / "zemrix.png").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case, so wait_for(1) and wait_for(2) count only this case's
    // notifications.
    FakeNotificationServer server(c.capabilities);
    const auto notifier = make_notifier("Zemrix Remote");
    notifier->show("Veza <uspostavljena>", c.body, logo);
    notifier->show("Veza prekinuta", "Ana se odjavio", std::nullopt);

    const auto with_logo = server.wait_for(1);
    EXPECT_EQ(with_logo.app_name, "Zemrix Remote");
    EXPECT_EQ(with_logo.summary, "Veza <uspostavljena>");  // the title is never markup
    EXPECT_EQ(with_logo.body, c.body_on_server);
    EXPECT_EQ(with_logo.image_path, logo_uri);
    // A plain show sends no action keys at all.
    EXPECT_TRUE(with_logo.actions.empty());

    const auto without_logo = server.wait_for(2);
    EXPECT_EQ(without_logo.body, "Ana se odjavio");
    // A missing logo leaves the server's image path unset, not empty.
    EXPECT_EQ(without_logo.image_path, std::nullopt);
  }
}

// The second notifier shows first, so the server's first app name proves that each notifier sends
// its own name rather than a shared or last-created one.
TEST_F(NotifierTest, EveryNotifierKeepsItsOwnAppName) {
  FakeNotificationServer server(PLAIN_SERVER);
  const auto first = make_notifier("Zemrix Remote");
  const auto second = make_notifier("Zemrix Test");
  second->show("a", "b", std::nullopt);
  first->show("c", "d", std::nullopt);
  EXPECT_EQ(server.wait_for(1).app_name, "Zemrix Test");
  EXPECT_EQ(server.wait_for(2).app_name, "Zemrix Remote");
}

TEST_F(NotifierTest, ButtonsAndBodyClickReachTheCallbackOnTheGuiThread) {
  FakeNotificationServer server(PLAIN_SERVER);
  const auto notifier = make_notifier("Zemrix Remote");
  Activations activations;

  notifier->show_with_buttons("Zemrix Remote", "Ana traži pristup EKRANU", std::nullopt,
                              {{"Dozvoli", "allow:r1"}, {"Odbij", "deny:r1"}}, activations.callback());
  const auto request = server.wait_for(1);
  EXPECT_EQ(request.summary, "Zemrix Remote");
  EXPECT_EQ(request.body, "Ana traži pristup EKRANU");
  // Keys and labels in pairs, buttons in their order, then the body's "default".
  ASSERT_EQ(request.actions.size(), 6u);
  EXPECT_EQ(request.actions[1], "Dozvoli");
  EXPECT_EQ(request.actions[3], "Odbij");
  // The flat list alternates key and label. Two buttons occupy indices 0 to 3, and the body's pair
  // comes last with the literal key "default". Tests invoke keys taken from this list, not the
  // button arguments.
  EXPECT_EQ(request.actions[4], "default");

  // This is the right key with an id one higher. The callback must ignore it, otherwise "deny:r1"
  // would be recorded twice.
  server.invoke_action(request.id + 1, request.actions[2]);  // another notification's: not ours
  server.invoke_action(request.id, request.actions[2]);
  EXPECT_THAT(activations.wait_for(1), ElementsAre("deny:r1"));
  server.close(request.id);

  // A button whose argument reads "default" stays apart from a click on the body.
  notifier->show_with_buttons("Zemrix Remote", "Ana traži pristup", std::nullopt, {{"Posebno", "default"}},
                              activations.callback());
  const auto second = server.wait_for(2);
  // One button pair plus the body pair gives four entries.
  ASSERT_EQ(second.actions.size(), 4u);
  // Invoking the body key delivers an empty argument, while the button's own key delivers its
  // argument "default". Together with the first click, the list becomes "deny:r1", "", "default",
  // in invocation order.
  server.invoke_action(second.id, "default");
  server.invoke_action(second.id, second.actions[0]);
  EXPECT_THAT(activations.wait_for(3), ElementsAre("deny:r1", "", "default"));
  for (const auto thread : activations.threads()) EXPECT_EQ(thread, desktop().gui->id());
}

TEST_F(NotifierTest, WithdrawClosesOnlyTheNotificationsOfItsTag) {
  FakeNotificationServer server(PLAIN_SERVER);
  const auto notifier = make_notifier("Zemrix Remote");
  Activations activations;
  notifier->show_with_buttons("Zemrix Remote", "Ana", std::nullopt, {{"Dozvoli", "allow:r1"}},
                              activations.callback(), "r1");
  notifier->show_with_buttons("Zemrix Remote", "Marko", std::nullopt, {{"Dozvoli", "allow:r2"}},
                              activations.callback(), "r2");
  const auto ana = server.wait_for(1);
  const auto marko = server.wait_for(2);

  // Only the notification tagged "r1" is closed. A repeated withdraw and an unknown tag send no
  // further close, so closed() holds exactly one id.
  notifier->withdraw("r1");
  notifier->withdraw("r1");           // already gone: nothing more
  notifier->withdraw("nepoznat");     // never shown
  EXPECT_THAT(server.closed(), ElementsAre(ana.id));

  // The other request's buttons still answer.
  server.invoke_action(marko.id, marko.actions[0]);
  EXPECT_THAT(activations.wait_for(1), ElementsAre("allow:r2"));
  notifier->withdraw("r2");
  // Closed ids accumulate in the order of the withdraw calls.
  EXPECT_THAT(server.closed(), ElementsAre(ana.id, marko.id));
}

TEST_F(NotifierTest, ActionsOfARestartedServerReachOnlyItsOwnNotifications) {
  Activations before_restart;
  Activations after_restart;
  // Assigned inside the first server's scope, so it can be compared after that server is gone.
  std::uint32_t old_id = 0;
  {
    FakeNotificationServer server(PLAIN_SERVER);
    make_notifier("Zemrix Remote")
        ->show_with_buttons("Zemrix Remote", "Ana traži pristup", std::nullopt, {{"Dozvoli", "allow:r1"}},
                            before_restart.callback());
    old_id = server.wait_for(1).id;
  }  // the server ends without closing its notification

  FakeNotificationServer server(PLAIN_SERVER);
  make_notifier("Zemrix Remote")
      ->show_with_buttons("Zemrix Remote", "Ana traži pristup", std::nullopt, {{"Dozvoli", "allow:r2"}},
                          after_restart.callback());
  const auto request = server.wait_for(1);
  // Both servers give their first notification the same id. The id alone therefore cannot separate
  // the two notifications, yet the callback registered before the restart must stay silent.
  ASSERT_EQ(request.id, old_id);  // a new server counts from the beginning again
  server.invoke_action(request.id, request.actions[0]);
  EXPECT_THAT(after_restart.wait_for(1), ElementsAre("allow:r2"));
  desktop().gui->run([] {});  // the signal has reached every notification by now
  EXPECT_TRUE(before_restart.arguments().empty());
}

TEST_F(NotifierTest, UnavailableServiceIsAnError) {
  try {
    // With no server on the bus, construction itself throws, and the message names
    // org.freedesktop.Notifications.
    make_notifier("Zemrix Remote");
    ADD_FAILURE() << "a notifier without a notification server";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("org.freedesktop.Notifications"));
  }

  FakeNotificationServer server(PLAIN_SERVER);
  const auto notifier = make_notifier("Zemrix Remote");
  // After fail_with, calls to the server fail. Both show variants must throw runtime_error
  // carrying the server's own message, and none may be recorded as shown.
  server.fail_with("the server is full");
  Activations activations;
  try {
    notifier->show("Veza uspostavljena", "Povezan Ana", std::nullopt);
    ADD_FAILURE() << "show reported success";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("the server is full"));
  }
  try {
    notifier->show_with_buttons("Zemrix Remote", "Ana traži pristup", std::nullopt, {{"Dozvoli", "allow:r1"}},
                                activations.callback());
    ADD_FAILURE() << "show_with_buttons reported success";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("the server is full"));
  }
  EXPECT_TRUE(server.shown().empty());
}

}  // namespace
}  // namespace zemrix::tray::test
