/*
 * Checks check_password's lockout rules against a fake monotonic clock. Each test stores a known
 * unattended password in a temporary settings folder, then feeds candidates while moving now_
 * forward to cross the lock window. The accepted flag, the optional error and failed_attempts show
 * the state the check keeps in AgentState.
 */
#include "agent/agent_state.h"
#include "identity/identity.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

using namespace zemrix;
using agent::AgentState;
using agent::check_password;

namespace {

class PasswordCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lozinka-XXXXXX";
    dir_ = mkdtemp(pattern);
    identity::_use_settings_dir_for_tests(dir_);
    identity::set_unattended_password("ispravna");
    // The clock is replaced by now_, so the tests move time by hand.
    state_.monotonic = [this] { return now_; };
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::optional<std::string> error(const char* candidate) { return check_password(state_, candidate).error; }

  std::filesystem::path dir_;
  double now_ = 1000;
  AgentState state_;
};

TEST_F(PasswordCheck, FifthWrongPasswordLocksForAMinuteThenCountingStartsAgain) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(error("pogresna"), "Pogresna lozinka");
  // The fifth wrong password in a row starts a 60 s lock.
  EXPECT_EQ(error("pogresna"), "Previse pogresnih lozinki. Zakljucano na 60s");

  now_ += 10.5;
  // 60 s less the 10.5 s gone leaves 49.5 s, which is shown as 49.
  EXPECT_EQ(error(""), "Previse pokusaja. Cekaj 49s");          // every candidate, the empty one too
  EXPECT_EQ(error("ispravna"), "Previse pokusaja. Cekaj 49s");

  now_ += 49.5;  // the minute is over
  // At 60 s the lock is over and the count starts from zero, so four more wrong tries are plain
  // errors again.
  EXPECT_EQ(check_password(state_, "ispravna").accepted, true);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(error("pogresna"), "Pogresna lozinka");
}

TEST_F(PasswordCheck, RightPasswordResetsTheCountAndEmptyNeedsApproval) {
  for (int i = 0; i < 4; ++i) error("pogresna");
  auto right = check_password(state_, "ispravna");
  EXPECT_TRUE(right.accepted);
  EXPECT_FALSE(right.error);
  EXPECT_EQ(state_.failed_attempts, 0);

  // No candidate at all is neither accepted nor an error, and it does not add to failed_attempts.
  auto empty = check_password(state_, std::nullopt);
  EXPECT_FALSE(empty.accepted);
  EXPECT_FALSE(empty.error);  // not an error: the host is asked
  EXPECT_EQ(state_.failed_attempts, 0);
}

TEST_F(PasswordCheck, WithoutAStoredPasswordEveryCandidateIsWrong) {
  identity::set_unattended_password(std::nullopt);
  EXPECT_EQ(error("bilo-sta"), "Pogresna lozinka");
}

}  // namespace
