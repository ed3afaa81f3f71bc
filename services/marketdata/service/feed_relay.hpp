#pragma once
// What the service adds on top of a broker feed that streams its own events: the relay's
// batched frames, and the day's open-interest baseline kept in the store.

#include <memory>
#include <vector>

#include "kz/net/server.hpp"

namespace kz::md {

// A relay batch as a client that asked for batched frames ("/ws?batch=1") gets it: the
// batch's option_chain_delta messages as one option_chain_deltas list, in their order, where
// the last of them stood; every other message in its order. A broker sends each leg as it
// trades, so its deltas come interleaved with touchlines and spot updates; none of those is
// moved ahead of a delta it came before. Empty when there are fewer than two deltas: a lone
// delta goes out as it is, as on the paper market.
std::vector<net::SharedText> gather_deltas(const std::vector<net::SharedText>& batch);

}  // namespace kz::md
