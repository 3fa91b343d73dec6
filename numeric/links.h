// Link functions of generalized linear models, by link code:
//   1 identity, 2 logit, 3 probit, 4 log, 5 complementary log-log, 6 log-log,
//   7 reciprocal, 8 power(-2), 9 power(p) (p from the engine context; a p within
//   the link tolerance of 0 is the log link), 10 to 13 the cumulative forms of
//   probit, logit, complementary log-log and log-log (same formulas), 14 the log
//   link for link_inverse only. Any other code is the identity.
//
// All three take (link code, value, power p, link tolerance tol) and never fail:
// what cannot be computed comes back as the missing value "." (undefined), .I
// (plus infinity) or .M (minus infinity). Pure functions; any thread may call
// them.
#pragma once

#include <cstdint>

// Link codes. An engine context that was given no link holds kLinkUnset,
// which the three functions take as the identity.
inline constexpr uint32_t kLinkUnset = 0;
inline constexpr uint32_t kLinkIdentity = 1;
inline constexpr uint32_t kLinkLogit = 2;
inline constexpr uint32_t kLinkProbit = 3;
inline constexpr uint32_t kLinkLog = 4;
inline constexpr uint32_t kLinkCloglog = 5;
inline constexpr uint32_t kLinkLoglog = 6;
inline constexpr uint32_t kLinkReciprocal = 7;
inline constexpr uint32_t kLinkPowerMinusTwo = 8;
inline constexpr uint32_t kLinkPower = 9;
inline constexpr uint32_t kLinkCumulativeProbit = 10;
inline constexpr uint32_t kLinkCumulativeLogit = 11;
inline constexpr uint32_t kLinkCumulativeCloglog = 12;
inline constexpr uint32_t kLinkCumulativeLoglog = 13;
inline constexpr uint32_t kLinkLogInverseOnly = 14;
// The engine context's link of a generalized-logit model of a multinomial
// response: code 14 (its inverse is the log link's).
inline constexpr uint32_t kLinkGeneralizedLogit = kLinkLogInverseOnly;
// The highest link code; 0 is no link (the distribution's own).
inline constexpr uint32_t kLinkCodeMax = kLinkLogInverseOnly;

// eta = g(mu). A special missing mu, or a mu outside the link's domain ([0, 1]
// for the logit, probit, complementary log-log and log-log links, mu >= 0 for
// the log link), gives ".".
double link_apply(uint32_t link, double mu, double power, double tol);

// mu = g^-1(eta). An eta of .M or .I gives the link's limit there; any other
// special missing value gives ".".
double link_inverse(uint32_t link, double eta, double power, double tol);

// |dmu/deta| at the mean mu. Screening of mu as for link_apply.
double link_derivative(uint32_t link, double mu, double power, double tol);
