/*
 * User-facing notices in Portuguese, kept as constants over string literals so that they last as
 * long as the program; `VideoStreamer` copies the capture and video ones into a `Notice` for the
 * phone.
 */
#pragma once

#include <string_view>

namespace brindlecue::screentexts {

/// Sent when the screen cannot be captured for lack of permission.
inline constexpr std::string_view capturePermission =
    "Permita a Gravação de Tela para o Pocket Steer no Mac (Ajustes → Privacidade e Segurança → Gravação de Tela) e "
    "tente de novo.";
/// Sent when the video stream cannot start.
inline constexpr std::string_view videoFailed =
    "Não foi possível iniciar o vídeo da tela do Mac. Confira a permissão de Gravação de Tela.";

// The answer is expected in the window on the Mac, so this text asks for a click there and not for
// another try.
inline constexpr std::string_view cameraAsking =
    "O Mac está pedindo permissão para a Câmera. Clique em OK na janela que apareceu no Mac.";
// Names the settings path, for a permission that has to be switched on by hand.
inline constexpr std::string_view cameraPermission =
    "Permita a Câmera para o Pocket Steer no Mac (Ajustes → Privacidade e Segurança → Câmera) e tente de novo.";
inline constexpr std::string_view cameraMissing = "Este Mac não tem câmera disponível.";
inline constexpr std::string_view cameraCannotOpen = "Não foi possível abrir a câmera.";
inline constexpr std::string_view cameraRuntimeError =
    "A câmera do Mac não abriu. Feche outros apps que a usam e tente de novo.";

}  // namespace brindlecue::screentexts
