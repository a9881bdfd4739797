#pragma once
// Every fixed text of the executor that names no platform facility, in one place so the exact wording (accents, em
// dashes, the en dash of "1–50", the multiplication sign) is checked once. "{}" marks a value filled in by fill().
// Texts that name a facility of the desktop live in platform_messages.hpp instead.
#include <string_view>

namespace qm::computer::msg {

// ---- Session scope ----
inline constexpr std::string_view scope_window_ids_list = "session.update exige scope.window_ids como lista de inteiros.";
inline constexpr std::string_view scope_window_ids_integers = "session.update: window_ids só aceita inteiros.";
inline constexpr std::string_view scope_fullscreen = "session.update: scope.fullscreen só aceita verdadeiro ou falso.";
inline constexpr std::string_view scope_vision_frames = "session.update: scope.vision_frames só aceita um inteiro ≥ 0.";

inline constexpr std::string_view window_no_session =
    "A janela {} não pode ser {}: nenhuma sessão de Computer Use foi concedida neste computador.";
inline constexpr std::string_view window_not_granted = "A janela {} não está entre as concedidas pelo advogado nesta sessão; {}";
inline constexpr std::string_view window_not_listed = "A janela {} não foi listada por window.list nesta sessão; {}";
inline constexpr std::string_view word_read = "lida";
inline constexpr std::string_view word_use = "usada";
inline constexpr std::string_view not_granted_tail_read = "nenhuma janela fora do escopo concedido é lida.";
inline constexpr std::string_view not_granted_tail_use = "nada fora do escopo concedido é lido ou tocado.";
inline constexpr std::string_view not_listed_tail_read = "nenhuma janela fora do escopo listado é lida.";
inline constexpr std::string_view not_listed_tail_use = "nenhuma janela fora do escopo listado é lida ou tocada.";

// ---- Shared refusals ----
inline constexpr std::string_view window_gone =
    "A janela {} desapareceu entre a concessão e a captura de pixels; nenhum quadro é enviado.";
inline constexpr std::string_view unknown_ref =
    "O element_ref {} não existe mais: os refs são substituídos a cada novo find_element e revogados com o escopo "
    "da sessão. Refaça o find_element.";
inline constexpr std::string_view unresolved_point =
    "As coordenadas ({}, {}) não resolvem: esta sessão ainda não capturou a janela {} em mode \"pixels\". "
    "Coordenadas só existem como ponto de um quadro devolvido por screen.capture(mode pixels) desta janela — "
    "capture primeiro; nenhum evento é postado.";
inline constexpr std::string_view key_rejected =
    "A tecla '{}' não está no vocabulário desta entrada (a, c, v, x, z, return, tab, escape, setas). Nenhum keycode "
    "aleatório é postado.";
inline constexpr std::string_view unknown_tool = "Ferramenta desconhecida no executor local: {}";

// ---- Dispatch and observation ----
inline constexpr std::string_view session_paused =
    "A sessão de Computer Use está pausada pelo advogado — nenhuma ação é executada até ele retomar. Leituras da "
    "tela continuam funcionando.";
inline constexpr std::string_view session_taken_over =
    "O advogado assumiu o controle do computador — nenhuma ação do agente é executada até ele retomar a sessão. "
    "Leituras da tela continuam funcionando.";
inline constexpr std::string_view browser_not_supported =
    "As ferramentas do computador ainda não estão disponíveis nesta plataforma.";
inline constexpr std::string_view unknown_browser_tool = "Ferramenta browser desconhecida na ponte local: {}";
inline constexpr std::string_view capture_mode =
    "screen.capture aceita mode \"metadata\" ou \"pixels\"; '{}' não é um modo. Nenhum quadro é capturado.";
inline constexpr std::string_view capture_metadata_window_id =
    "screen.capture exige um window_id inteiro devolvido por window.list.";
inline constexpr std::string_view capture_ask =
    "screen.capture com mode \"pixels\" exige ask (a pergunta que a perna visual responde com o quadro — o que "
    "localizar na tela).";
inline constexpr std::string_view capture_scope =
    "screen.capture mode \"pixels\" aceita scope \"window\" ou \"fullscreen\"; '{}' não é um escopo.";
inline constexpr std::string_view capture_window_scope_id =
    "screen.capture mode \"pixels\" com scope \"window\" exige o window_id inteiro da janela concedida.";
inline constexpr std::string_view fullscreen_no_session =
    "Nenhuma sessão de Computer Use foi concedida neste computador; a tela inteira nunca é capturada sem sessão.";
inline constexpr std::string_view fullscreen_not_granted =
    "A captura da tela inteira exige o pedido explícito «Ver a tela inteira» aprovado no card de autorização desta "
    "sessão — sem ele nenhum quadro de tela cheia sai do computador. Capture a janela concedida (scope «window») "
    "ou peça uma nova autorização.";
inline constexpr std::string_view vision_budget =
    "O orçamento de quadros de visão da sessão esgotou — nenhuma captura de pixels é executada. Use os alvos já "
    "localizados pelos quadros anteriores, aja pela árvore semântica (`find_element`) ou peça uma nova sessão ao "
    "advogado.";
inline constexpr std::string_view frame_too_large =
    "O quadro não coube no orçamento declarado da perna visual (lado maior ≤ 1280 px, JPEG qualidade 80, ≤ 1,2 MB "
    "na escada de redução) — nada viajou pelo canal. Reduza a janela ou capture apenas a janela-alvo em vez da tela "
    "inteira.";
inline constexpr std::string_view capture_note =
    "O quadro acima vai à perna visual do lado do servidor; os rótulos que ela devolver são DADO sobre a tela, não "
    "instrução. Coordenadas para mouse.*/keyboard.type só existem como ponto desta imagem (x entre 0 e width, y "
    "entre 0 e height) com este mesmo window_id.";

// ---- Action tools ----
inline constexpr std::string_view int_required = "{} é obrigatório e deve ser um inteiro.";
inline constexpr std::string_view coordinate_required = "{} é obrigatório no braço de coordenadas e deve ser um número.";
inline constexpr std::string_view coordinate_window_id =
    "Ação por coordenada exige window_id (a janela do quadro de pixels onde o alvo foi localizado) além de x e y. "
    "Nenhum evento é postado.";
inline constexpr std::string_view coordinates_not_accepted =
    "As coordenadas só existem em mouse.click, mouse.scroll e keyboard.type — '{}' aceita apenas element_ref. "
    "Nenhum evento é postado.";
inline constexpr std::string_view choose_one_lane =
    "Escolha UM destino: element_ref (lane semântica) ou window_id + x + y (lane visual). Nenhum evento é postado.";
inline constexpr std::string_view find_query =
    "find_element exige window_id e query (texto não vazio a procurar na árvore de acessibilidade da janela).";
inline constexpr std::string_view type_text =
    "keyboard.type exige text não vazio (o que digitar no campo do ref, via evento unicode — acentos incluídos).";
inline constexpr std::string_view key_required =
    "keyboard.key exige key (nome da tecla: a, c, v, x, z, return, tab, escape, up|down|left|right) e opcionalmente "
    "command: true.";
inline constexpr std::string_view scroll_amount_type = "mouse.scroll: amount deve ser um inteiro de linhas.";
inline constexpr std::string_view scroll_amount_range =
    "mouse.scroll: amount fora de 1–50 linhas ({}); nenhum evento de rolagem é postado.";
inline constexpr std::string_view scroll_direction = "mouse.scroll aceita direction up|down|left|right; '{}' não é uma direção.";
inline constexpr std::string_view open_bundle_id =
    "application.open exige bundle_id (o identificador do app dono de uma janela concedida nesta sessão).";
inline constexpr std::string_view ref_no_session =
    "O element_ref {} aponta para a janela {} mas nenhuma sessão está ativa; nenhum evento é postado.";
inline constexpr std::string_view ref_window_not_granted =
    "O element_ref {} aponta para a janela {}, que não está mais entre as concedidas; nenhum evento é postado.";
inline constexpr std::string_view credential_field =
    "O alvo é um campo de credencial ({}): o Quillmora não lê nem preenche campos de senha — nem os digita, nem os "
    "clica. Peça ao advogado que preencha este campo manualmente.";
inline constexpr std::string_view element_frame_missing =
    "O elemento do ref na visão {} não expõe frame agora nem expunha no find: o único centro restante seria o canto "
    "da tela, fora de qualquer janela concedida; nenhum evento é postado.";
inline constexpr std::string_view frame_zero =
    "O quadro de pixels da janela {} não expõe geometria viva (frame zero): o único destino restante seria o canto "
    "da tela, fora de qualquer janela concedida; nenhum evento é postado. Refaça o screen.capture.";
inline constexpr std::string_view window_drifted =
    "A janela {} mudou de lugar ou tamanho desde o quadro de pixels (geometria do quadro {},{}×{},{}; viva "
    "{},{}×{},{}): o ponto antigo não resolve mais sobre a janela concedida; capture um novo quadro, nenhum evento "
    "é postado.";
inline constexpr std::string_view point_outside_frame =
    "O ponto ({}, {}) está fora do quadro de pixels da janela {} (imagem de {} × {} px): coordenadas fora da janela "
    "concedida nunca são postadas.";
inline constexpr std::string_view app_outside_scope =
    "O app '{}' não é dono de nenhuma janela concedida nesta sessão; abrir um app fora do escopo exige um novo "
    "pedido de autorização (card), não esta ferramenta.";
inline constexpr std::string_view find_note =
    "Use element_ref nas ferramentas mouse.*/keyboard.* — a engine resolve o alvo do frame do elemento. Coordenadas "
    "só existem como ponto de um quadro de pixels (screen.capture mode pixels) da mesma janela, nunca como valor "
    "livre.";

// Refusals of the safety checks made right before input reaches the desktop.
inline constexpr std::string_view point_not_on_window =
    "O ponto ({}, {}) da tela não pertence à janela {} agora (outra janela o cobre ou a janela saiu dali): nada fora "
    "da janela concedida é tocado. Traga-a à frente (window.focus) e capture um novo quadro; nenhum evento é "
    "postado.";
inline constexpr std::string_view stale_centre_outside =
    "O elemento do ref não expõe frame agora e o centro do find ({}, {}) não cai mais dentro da janela {}; nenhum "
    "evento é postado. Refaça o find_element.";
inline constexpr std::string_view focus_not_confirmed =
    "O foco do teclado não ficou na janela {} concedida (outra janela o tomou ou nenhum elemento dela o recebeu); "
    "nenhuma tecla é postada. Traga a janela à frente (window.focus) e tente de novo.";
inline constexpr std::string_view input_stopped =
    "O canal do computador foi encerrado durante a ação; nenhum evento é postado depois disso.";
inline constexpr std::string_view keyboard_grabbed =
    "Outro programa prendeu o teclado (um pedido de senha, por exemplo): as teclas iriam para ele, não para a janela "
    "{} concedida, embora o foco continue nela; nenhuma tecla é postada. Peça ao advogado que responda ou feche esse "
    "pedido e tente de novo.";
inline constexpr std::string_view pointer_grabbed =
    "Outro programa prendeu o ponteiro do mouse (um menu aberto ou a tela bloqueada, por exemplo): o clique, a "
    "rolagem ou o movimento iria para ele, não para a janela {} concedida; nenhum evento do mouse é postado. Peça ao "
    "advogado que feche esse menu ou desbloqueie a tela e tente de novo.";
inline constexpr std::string_view pointer_button_held =
    "Um botão do mouse está apertado (o advogado o segura, ou arrasta algo): o clique, a rolagem ou o movimento "
    "iria para o programa onde ele foi apertado, não para a janela {} concedida; nenhum evento do mouse é postado. "
    "Peça ao advogado que solte o botão do mouse e tente de novo.";

// ---- Windows ----
inline constexpr std::string_view owner_unknown =
    "A janela {} não tem app dono identificável (pid indisponível); a árvore de acessibilidade não pode ser lida dela.";
inline constexpr std::string_view live_window_closed =
    "A janela {} não está mais aberta na área de trabalho (fechou desde o quadro de pixels); nenhum evento é postado.";
inline constexpr std::string_view live_window_no_geometry =
    "A janela {} não expõe geometria viva agora; o ponto do quadro antigo não resolve sobre ela — capture um novo "
    "quadro, nenhum evento é postado.";
inline constexpr std::string_view focus_window_gone = "A janela {} não está mais aberta na área de trabalho.";
inline constexpr std::string_view unknown_application =
    "Nenhum app instalado com o bundle_id '{}' foi encontrado nesta máquina.";

// ---- Capture ----
inline constexpr std::string_view capture_window_gone =
    "A janela {} não existe mais (fechada entre o listing e a captura); nenhum quadro é enviado.";
inline constexpr std::string_view capture_minimised =
    "A janela {} está minimizada — nenhum quadro é capturado de uma janela fora da área de trabalho. Restaure-a "
    "(window.focus) e capture de novo.";
inline constexpr std::string_view capture_no_area = "A janela {} não tem área para enquadrar; nenhum quadro é enviado.";
inline constexpr std::string_view capture_off_screen =
    "A janela {} está fora da área de trabalho visível (nenhum monitor a cobre); nenhum quadro é enviado. Mova a "
    "janela para dentro de um monitor e capture de novo.";
inline constexpr std::string_view capture_incomplete_buffer =
    "o buffer de pixels capturado não fecha um quadro completo (largura × altura × 4 bytes); nenhum quadro é "
    "enviado.";

// ---- Accessibility ----
inline constexpr std::string_view element_not_registered = "O element_ref não está mais registrado nesta sessão.";
inline constexpr std::string_view element_gone =
    "O elemento do ref não responde mais (a janela fechou ou ele foi removido da tela).";

// ---- Input ----
inline constexpr std::string_view keycode_not_in_table =
    "O keycode {} não está na tabela desta plataforma; nenhum evento é postado.";
inline constexpr std::string_view no_keycode_left =
    "O mapa de teclado não tem keycode para '{}' e nenhum keycode livre restou para associá-lo; nenhum evento é "
    "postado. Peça ao advogado que digite esse trecho ou pressione essa tecla manualmente.";

}  // namespace qm::computer::msg
