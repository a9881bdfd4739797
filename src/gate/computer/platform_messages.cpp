#include "gate/computer/platform_messages.hpp"

namespace qm::computer {

const PlatformMessages windows_messages{
    .enumeration_aborted = "o Windows abortou a enumeração de janelas (erro {}).",
    .accessibility_unavailable =
        "UI Automation indisponível nesta sessão (CoCreateInstance falhou, erro {}); nada é lido nem postado.",
    .no_virtual_desktop_input = "o Windows não expôs a área de trabalho virtual; nenhum evento é postado.",
    .injected_partially =
        "o Windows injetou apenas {} de {} eventos sintéticos (canal de eventos indisponível); o efeito NÃO é "
        "garantido.",
    .foreground_refused =
        "O Windows recusou a mudança de primeiro plano para a janela {} (trava de primeiro plano do sistema); nenhum "
        "raise é reportado.",
    .no_element_at_point =
        "Nenhum elemento de acessibilidade (UIA) responde no ponto ({}, {}) (erro UIA {}): a máquina não confirma o "
        "que existe ali e nada é postado às cegas.",
    .window_not_accessible =
        "A janela {} não expõe uma janela na árvore de acessibilidade (UI Automation) do app (fechada, minimizada ou "
        "sem suporte a AX); nada é lido dela. Use a perna de pixels (screen.capture mode pixels) para localizar alvos "
        "aqui — exatamente como um app custom-draw no macOS.",
    .foreign_window =
        "A janela pertence a um processo de integridade maior que a do Quillmora (ex.: executado como "
        "Administrador); nenhuma ação é lida ou postada sobre ela. O Quillmora não se auto-eleva — encerre a janela "
        "privilegiada ou execute o Quillmora no mesmo nível se o trabalho exigir isso.",
    .open_refused = "O Windows recusou abrir o aplicativo '{}' (erro {}); nenhum processo foi criado.",
    .capture_no_geometry = "O Windows não expôs geometria para a janela {}; nenhum quadro é enviado.",
    .capture_no_virtual_screen =
        "O Windows não expôs a área de trabalho virtual (métricas nulas); nenhum quadro é enviado.",
    .capture_window_not_composed =
        "O Windows não compôs a janela {} (PrintWindow recusou — fechada entre o listing e a captura, ou sem "
        "conteúdo para enquadrar); nenhum quadro é enviado.",
    .capture_screen_not_composed = "O Windows não compôs a tela (BitBlt do desktop recusou); nenhum quadro é enviado.",
};

// X11 + EWMH for windows and pixels, XTest for input, AT-SPI for accessibility; a window of another user stands in
// for a process of higher integrity.
const PlatformMessages x11_messages{
    .enumeration_aborted = "o servidor X abortou a enumeração de janelas (erro {}).",
    .accessibility_unavailable =
        "AT-SPI indisponível nesta sessão (atspi_init falhou, erro {}); nada é lido nem postado.",
    .no_virtual_desktop_input = "o servidor X não expôs a área de trabalho virtual; nenhum evento é postado.",
    .injected_partially =
        "o servidor X injetou apenas {} de {} eventos sintéticos (canal de eventos indisponível); o efeito NÃO é "
        "garantido.",
    .foreground_refused =
        "O gerenciador de janelas recusou a mudança de primeiro plano para a janela {} (trava de primeiro plano do "
        "sistema); nenhum raise é reportado.",
    .no_element_at_point =
        "Nenhum elemento de acessibilidade (AT-SPI) responde no ponto ({}, {}) (erro AT-SPI {}): a máquina não "
        "confirma o que existe ali e nada é postado às cegas.",
    .window_not_accessible =
        "A janela {} não expõe uma janela na árvore de acessibilidade (AT-SPI) do app (fechada, minimizada ou sem "
        "suporte a AX); nada é lido dela. Use a perna de pixels (screen.capture mode pixels) para localizar alvos "
        "aqui — exatamente como um app custom-draw no macOS.",
    .foreign_window =
        "A janela pertence a um processo de outro usuário que não o do Quillmora (ex.: executado como root); nenhuma "
        "ação é lida ou postada sobre ela. O Quillmora não se auto-eleva — encerre a janela privilegiada ou execute o "
        "Quillmora como o mesmo usuário se o trabalho exigir isso.",
    .open_refused = "O Linux recusou abrir o aplicativo '{}' (erro {}); nenhum processo foi criado.",
    .capture_no_geometry = "O servidor X não expôs geometria para a janela {}; nenhum quadro é enviado.",
    .capture_no_virtual_screen =
        "O servidor X não expôs a área de trabalho virtual (métricas nulas); nenhum quadro é enviado.",
    .capture_window_not_composed =
        "O servidor X não compôs a janela {} (XGetImage recusou — fechada entre o listing e a captura, ou sem "
        "conteúdo para enquadrar); nenhum quadro é enviado.",
    .capture_screen_not_composed =
        "O servidor X não compôs a tela (XGetImage da janela raiz recusou); nenhum quadro é enviado.",
};

const PlatformMessages& platform_messages() {
#if defined(_WIN32)
  return windows_messages;
#else
  return x11_messages;
#endif
}

}  // namespace qm::computer
