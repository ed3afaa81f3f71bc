/*
 * Answers the broker's instrument and expiry questions from the market universe. An id is first
 * tried as a spot instrument, which becomes a non-option record with a lot of one and its name as
 * both index and trading symbol. Otherwise the option contract is looked up and filled from the
 * contract and its index's spec, whose spot id becomes the underlying. Expiry terms exist only for
 * contracts, so a spot id yields nothing there.
 */
#include "service/universe_directory.hpp"

namespace kz::interactive {

std::optional<broker::InstrumentInfo> UniverseDirectory::find(std::int64_t instrument_id) const {
    // Spot ids are checked before contracts, so an id that the universe knows as a spot never
    // reaches the contract lookup.
    if (const auto* spot = universe_.find_spot(instrument_id)) {
        return broker::InstrumentInfo{.id = instrument_id,
                                      .index = spot->name,
                                      .exchange_segment = spot->segment,
                                      .trading_symbol = spot->name,
                                      .lot_size = 1,
                                      .freeze_quantity = 0,
                                      .strike = 0.0,
                                      .is_option = false,
                                      .underlying_id = 0};
    }
    const auto contract = universe_.lookup(instrument_id);
    if (!contract) return std::nullopt;
    const auto& spec = universe_.spec(contract->index);
    return broker::InstrumentInfo{.id = contract->id,
                                  .index = spec.name,
                                  .exchange_segment = contract->segment,
                                  .trading_symbol = contract->trading_symbol,
                                  .lot_size = contract->lot_size,
                                  .freeze_quantity = contract->freeze_limit,
                                  .strike = contract->strike,
                                  .is_option = true,
                                  .underlying_id = spec.spot_id};
}

std::optional<broker::ExpiryTerms> UniverseDirectory::expiry_of(std::int64_t instrument_id) const {
    const auto contract = universe_.lookup(instrument_id);
    if (!contract) return std::nullopt;
    // Settlement falls at kSessionClose on the contract's expiry date, converted by india_ms; only
    // a CE contract gives is_call true, and every other option type gives false.
    return broker::ExpiryTerms{.settles_at_ms = india_ms(contract->expiry, kSessionClose),
                               .is_call = contract->type == market::OptionType::CE,
                               .strike = contract->strike,
                               .underlying_id = universe_.spec(contract->index).spot_id};
}

}  // namespace kz::interactive
