/*
 * Checks the wording of lost connections under a fixed language, and that log events give back the
 * payload they were made with and compare by kind and payload together.
 */
#include "core/platform/forti_output.h"

#include <gtest/gtest.h>

#include "core/text/language_scope.h"

namespace pelorin::forti_output_test {
namespace {

TEST(FortiConnectionLoss, TextsNameTheReasonOnlyForOtherLosses) {
  LanguageScope russian(AppLanguage::ru);
  // The reason given here must not show: a loss of a known kind has a fixed sentence.
  EXPECT_EQ(
      (FortiConnectionLoss{"read: Connection reset", FortiConnectionLoss::Kind::closedByGateway}
           .text()),
      "шлюз закрыл соединение");
  EXPECT_EQ((FortiConnectionLoss{"LCP terminated", FortiConnectionLoss::Kind::timedOut}.text()),
            "шлюз перестал отвечать, соединение закрыто по таймауту");
  EXPECT_EQ((FortiConnectionLoss{"Modem hangup", FortiConnectionLoss::Kind::other}.text()),
            "соединение со шлюзом оборвалось: Modem hangup");
  // A C library error text is itself translated, so "Broken pipe" comes out in Russian, while
  // "Modem hangup" above passes through unchanged.
  EXPECT_EQ((FortiConnectionLoss{"Broken pipe", FortiConnectionLoss::Kind::other}.text()),
            "соединение со шлюзом оборвалось: соединение закрыто другой стороной");
}

TEST(FortiLogEvent, CarriesThePayloadOfItsKind) {
  FortiAddresses addresses{IPv4Address::fromOctets(10, 212, 0, 5),
                           {IPv4Address::fromOctets(10, 0, 0, 53)},
                           "corp.example"};
  FortiLogEvent event = FortiLogEvent::makeAddresses(addresses);
  EXPECT_EQ(event.kind(), FortiLogEvent::Kind::addresses);
  EXPECT_EQ(event.addresses(), addresses);
  EXPECT_EQ(FortiLogEvent::makeInterfaceUp("ppp0").name(), "ppp0");
  EXPECT_EQ(FortiLogEvent::makeError("x").text(), "x");
  EXPECT_EQ(FortiLogEvent::make(FortiLogEvent::Kind::tunnelUp),
            FortiLogEvent::make(FortiLogEvent::Kind::tunnelUp));
  // Both hold the string "x", so only the kind sets them apart; the next check keeps the kind and
  // varies the payload.
  EXPECT_NE(FortiLogEvent::makeError("x"), FortiLogEvent::makeWarning("x"));
  EXPECT_NE(FortiLogEvent::makeInterfaceUp("ppp0"), FortiLogEvent::makeInterfaceUp("ppp1"));
}

}  // namespace
}  // namespace pelorin::forti_output_test
