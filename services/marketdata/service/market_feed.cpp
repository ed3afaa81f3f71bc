/*
 * Builds the paper feed's instrument master from the universe: for each index spec, every expiry
 * listed on the day, each strike the universe gives for that index's spot, and a call and a put at
 * each strike.
 */
#include "market_feed.hpp"

namespace kz::md {

FeedMaster PaperFeed::list_master(std::array<double, 2> spots, Date listing_day) {
    FeedMaster out;
    for (const auto& spec : universe_.specs()) {
        const double ref = spots[static_cast<std::size_t>(spec.index)];
        for (Date expiry : universe_.expiries(spec.index, listing_day)) {
            for (double strike : universe_.strikes(spec.index, ref)) {
                for (auto t : {OptionType::CE, OptionType::PE}) {
                    auto c = universe_.contract(spec.index, expiry, strike, t);
                    // Contracts with id 0 are left out of the master. The error text is never set
                    // here, so a paper listing never reports a failure.
                    if (c.id != 0) out.contracts.push_back(std::move(c));
                }
            }
        }
    }
    return out;
}

}  // namespace kz::md
