// The services' unit-test fixture: the shared home directory in the services'
// layout (core/test_home.hpp), with the services' own state reset and their
// hooks installed, as the doors do at start-up.
#pragma once

#include "core/test_home.hpp"
#include "services/hooks.hpp"
#include "services/state.hpp"

namespace services::testing {

using core::testing::count_of;
using core::testing::crlf;
using core::testing::slurp;
using core::testing::write;

class HomeTest : public core::testing::ServicesHomeTest {
 protected:
  void SetUp() override {
    ServicesHomeTest::SetUp();
    reset_run_state();
    install_hooks();
  }
};

}  // namespace services::testing
