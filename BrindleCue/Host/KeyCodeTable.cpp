#include "BrindleCue/Host/KeyCodeTable.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>

namespace brindlecue {

namespace {

constexpr std::array keys{
    // Letters.
    MacKey{0, 38, XK_a}, MacKey{1, 39, XK_s}, MacKey{2, 40, XK_d}, MacKey{3, 41, XK_f}, MacKey{4, 43, XK_h},
    MacKey{5, 42, XK_g}, MacKey{6, 52, XK_z}, MacKey{7, 53, XK_x}, MacKey{8, 54, XK_c}, MacKey{9, 55, XK_v},
    MacKey{11, 56, XK_b}, MacKey{12, 24, XK_q}, MacKey{13, 25, XK_w}, MacKey{14, 26, XK_e}, MacKey{15, 27, XK_r},
    MacKey{16, 29, XK_y}, MacKey{17, 28, XK_t}, MacKey{31, 32, XK_o}, MacKey{32, 30, XK_u}, MacKey{34, 31, XK_i},
    MacKey{35, 33, XK_p}, MacKey{37, 46, XK_l}, MacKey{38, 44, XK_j}, MacKey{40, 45, XK_k}, MacKey{45, 57, XK_n},
    MacKey{46, 58, XK_m},
    // Digits of the main block.
    MacKey{18, 10, XK_1}, MacKey{19, 11, XK_2}, MacKey{20, 12, XK_3}, MacKey{21, 13, XK_4}, MacKey{23, 14, XK_5},
    MacKey{22, 15, XK_6}, MacKey{26, 16, XK_7}, MacKey{28, 17, XK_8}, MacKey{25, 18, XK_9}, MacKey{29, 19, XK_0},
    // Punctuation.
    MacKey{24, 21, XK_equal}, MacKey{27, 20, XK_minus}, MacKey{30, 35, XK_bracketright},
    MacKey{33, 34, XK_bracketleft}, MacKey{39, 48, XK_apostrophe}, MacKey{41, 47, XK_semicolon},
    MacKey{42, 51, XK_backslash}, MacKey{43, 59, XK_comma}, MacKey{44, 61, XK_slash}, MacKey{47, 60, XK_period},
    MacKey{50, 49, XK_grave}, MacKey{10, 94, XK_less},
    // Editing and navigation.
    MacKey{36, 36, XK_Return}, MacKey{48, 23, XK_Tab}, MacKey{49, 65, XK_space}, MacKey{51, 22, XK_BackSpace},
    MacKey{53, 9, XK_Escape}, MacKey{117, 119, XK_Delete}, MacKey{123, 113, XK_Left}, MacKey{124, 114, XK_Right},
    MacKey{125, 116, XK_Down}, MacKey{126, 111, XK_Up}, MacKey{115, 110, XK_Home}, MacKey{119, 115, XK_End},
    MacKey{116, 112, XK_Prior}, MacKey{121, 117, XK_Next}, MacKey{114, 118, XK_Insert},
    // Function keys.
    MacKey{122, 67, XK_F1}, MacKey{120, 68, XK_F2}, MacKey{99, 69, XK_F3}, MacKey{118, 70, XK_F4},
    MacKey{96, 71, XK_F5}, MacKey{97, 72, XK_F6}, MacKey{98, 73, XK_F7}, MacKey{100, 74, XK_F8},
    MacKey{101, 75, XK_F9}, MacKey{109, 76, XK_F10}, MacKey{103, 95, XK_F11}, MacKey{111, 96, XK_F12},
    MacKey{105, 191, XK_F13}, MacKey{107, 192, XK_F14}, MacKey{113, 193, XK_F15}, MacKey{106, 194, XK_F16},
    MacKey{64, 195, XK_F17}, MacKey{79, 196, XK_F18}, MacKey{80, 197, XK_F19}, MacKey{90, 198, XK_F20},
    // Keypad.
    MacKey{82, 90, XK_KP_0, true}, MacKey{83, 87, XK_KP_1, true}, MacKey{84, 88, XK_KP_2, true},
    MacKey{85, 89, XK_KP_3, true}, MacKey{86, 83, XK_KP_4, true}, MacKey{87, 84, XK_KP_5, true},
    MacKey{88, 85, XK_KP_6, true}, MacKey{89, 79, XK_KP_7, true}, MacKey{91, 80, XK_KP_8, true},
    MacKey{92, 81, XK_KP_9, true}, MacKey{65, 91, XK_KP_Decimal, true}, MacKey{67, 63, XK_KP_Multiply},
    MacKey{69, 86, XK_KP_Add}, MacKey{75, 106, XK_KP_Divide}, MacKey{78, 82, XK_KP_Subtract},
    MacKey{81, 125, XK_KP_Equal}, MacKey{76, 104, XK_KP_Enter},
    // The keypad's Clear has no evdev key of its own (evdev 69 is Num Lock).
    MacKey{71, 0, XK_Clear},
    // Volume and the context menu.
    MacKey{72, 123, XF86XK_AudioRaiseVolume}, MacKey{73, 122, XF86XK_AudioLowerVolume},
    MacKey{74, 121, XF86XK_AudioMute}, MacKey{110, 135, XK_Menu},
    // Modifiers: Option is Alt_L on both sides (Right Alt is often AltGr); Command is Control.
    MacKey{56, 50, XK_Shift_L}, MacKey{60, 62, XK_Shift_R}, MacKey{59, 37, XK_Control_L},
    MacKey{62, 105, XK_Control_R}, MacKey{58, 64, XK_Alt_L}, MacKey{61, 64, XK_Alt_L},
    MacKey{55, 37, XK_Control_L}, MacKey{54, 105, XK_Control_R},
};

}  // namespace

std::optional<MacKey> macKey(std::uint16_t macCode) {
    for (const auto& key : keys) {
        if (key.macCode == macCode) return key;
    }
    return std::nullopt;
}

std::optional<Modifier> modifierOfMacKey(std::uint16_t macCode) {
    switch (macCode) {
    case 56:
    case 60:
        return Modifier::shift;
    case 59:
    case 62:
    case 55:
    case 54:
        return Modifier::control;
    case 58:
    case 61:
        return Modifier::alt;
    default:
        return std::nullopt;
    }
}

std::vector<Modifier> modifiersOfFlags(std::uint32_t flags) {
    std::vector<Modifier> out;
    if (flags & flag::shift) out.push_back(Modifier::shift);
    if (flags & (flag::control | flag::command)) out.push_back(Modifier::control);
    if (flags & flag::option) out.push_back(Modifier::alt);
    return out;
}

MacKey modifierKey(Modifier modifier) {
    switch (modifier) {
    case Modifier::shift:
        return *macKey(56);
    case Modifier::control:
        return *macKey(59);
    case Modifier::alt:
        return *macKey(58);
    }
    return *macKey(56);
}

}  // namespace brindlecue
