/*
 * Bridges the C host to the test suite's C++ card fixtures: a kind number selects a card, which is
 * built in a local buffer, altered if need be and copied out as plain bytes.
 */
#include "cards.h"

#include <algorithm>

#include "support/card_fixtures.h"

extern "C" const char* plvbench_card_name(int kind) {
    switch (kind) {
        case PLVBENCH_ID_CARD: return "id";
        case PLVBENCH_ID_PHOTO_CARD: return "id-photo";
        case PLVBENCH_DARK_CARD: return "dark";
        // An empty string, not null, so callers can pass the result straight to strcmp.
        default: return "";
    }
}

extern "C" void plvbench_card(int kind, unsigned char* rgb) {
    plvtest::Card card = kind == PLVBENCH_DARK_CARD ? plvtest::darkPhotoCard() : plvtest::idCard();
    if (kind == PLVBENCH_ID_CARD) {
        // The portrait gives way to the card's ground, the shading the
        // identity card has everywhere else.
        const plvtest::Box& photo = plvtest::idCardLayout().photo;
        // The box's bottom and right edges are inclusive.
        for (int y = photo.top; y <= photo.bottom; ++y)
            for (int x = photo.left; x <= photo.right; ++x) {
                unsigned char* p = &card[(static_cast<std::size_t>(y) * plvtest::kCardW + x) * 3];
                // No channel wraps on this card: red peaks at 236 + 15 = 251.
                p[0] = static_cast<unsigned char>(236 + x / 64);
                p[1] = static_cast<unsigned char>(242 - y / 80);
                p[2] = static_cast<unsigned char>(250 - x / 40);
            }
    }
    // The caller owns rgb and must provide 1024 x 640 x 3 = 1966080 bytes.
    std::copy(card.begin(), card.end(), rgb);
}
