// Whole client handshakes (DHE-RSA with a certificate request; ECDHE-ECDSA), then data, against the
// scripted server with one allocation failing at a time: every run either completes or
// fails with an error on the queue, and nothing stays allocated afterwards.
#include <string>

#include "crypto/err/err.h"
#include "handshake_support.h"
#include "support/failing_alloc.h"

namespace {

const bool g_hooks_installed = testing_support::install_failing_allocator();

struct Flight {
  const char* script;
  const char* rules;
};

// One handshake and a read; 1 when both worked. fail_at < 0: no failure.
int one_run(const Flight& flight, long fail_at, bool* error_queued) {
  hs_test::Process server;
  hs_test::start_scripted(&server, flight.script);
  SSL_CTX* ctx = hs_test::make_context(TLSv1_client_method(), true, flight.rules);
  SSL* s = SSL_new(ctx);
  EXPECT_EQ(SSL_set_fd(s, server.fd), 1);
  if (fail_at >= 0) testing_support::fail_after(fail_at, testing_support::AllocCalls::both, true);
  int ok = SSL_connect(s) == 1 ? 1 : 0;
  if (ok == 1) {
    char buffer[4];
    ok = SSL_read(s, buffer, sizeof buffer) == 2 ? 1 : 0;
  }
  testing_support::stop_failing();
  *error_queued = !hs_test::drain_reasons().empty();
  // A read error keeps its text in its slot until the slot is used again.
  ERR_clear_queue();
  SSL_free(s);
  SSL_CTX_free(ctx);
  server.finish();
  return ok;
}

class HandshakeAllocation : public ::testing::TestWithParam<Flight> {};

TEST_P(HandshakeAllocation, EveryFailureIsCleanAndLeavesNothing) {
  ASSERT_TRUE(g_hooks_installed);
  const Flight& flight = GetParam();
  bool queued = false;
  // The first run fills what the library makes once (error texts, indexes, the pool).
  ASSERT_EQ(one_run(flight, -1, &queued), 1);
  const long before_count = testing_support::allocation_calls();
  const long live = testing_support::live_blocks();
  ASSERT_EQ(one_run(flight, -1, &queued), 1);
  const long per_run = testing_support::allocation_calls() - before_count;
  ASSERT_EQ(testing_support::live_blocks(), live);
  // Context and connection set-up come before SSL_connect; the failures land in the
  // handshake. A stride keeps the run short while touching every phase.
  const long stride = per_run / 150 + 1;
  int failures = 0;
  for (long k = 0; k < per_run; k += stride) {
    SCOPED_TRACE("failing allocation " + std::to_string(k));
    const int ok = one_run(flight, k, &queued);
    if (ok == 0) {
      ++failures;
      EXPECT_TRUE(queued);
    }
    EXPECT_EQ(testing_support::live_blocks(), live);
  }
  EXPECT_GT(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Flights, HandshakeAllocation,
    ::testing::Values(
        Flight{R"({"suite": "DHE-RSA-AES128-SHA", "cert_request": true, "after": [["app", "6869"]]})",
               "DHE-RSA-AES128-SHA"},
        Flight{
            R"({"suite": "ECDHE-ECDSA-AES128-SHA", "kx": "ecdhe", "certs": ["ec.pem"], "after": [["app", "6869"]]})",
            "ECDHE-ECDSA-AES128-SHA"}));

}  // namespace
