/*
 * Pins the strings of the wire protocol against literals spelled out here, so the expected side
 * never comes from the code under test. Enum values are checked in both directions through
 * expectTexts, while capability tokens and failure sentences are constants compared one way.
 * Near-miss spellings must be rejected by the enum parsers. The last two tests are linked:
 * failureMessage turns each listed legacy sentence into a Korean one, and the same two Korean
 * sentences appear again as FailureText constants, so new wording has to be entered in both.
 */
#include "KavriMac/wire/capability.hpp"
#include "KavriMac/wire/control.hpp"
#include "KavriMac/wire/remote_display.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

// Every exact text that leaves the host or that it recognises, each kind in one table, so a
// typo in any of them fails here.
namespace kavri {
namespace {

// Each value writes its text and the text reads back as the value.
template <class Value, class FromString>
void expectTexts(const std::vector<std::pair<Value, std::string>>& table, FromString fromString) {
    // Value has to be named at the call, because a braced list passed to this parameter gives the
    // compiler nothing to deduce it from; FromString is deduced. The EXPECT macros carry on after
    // a mismatch, so one bad row does not hide the rows after it.
    for (const auto& [value, text] : table) {
        SCOPED_TRACE(text);
        EXPECT_EQ(toString(value), text);
        // The parser returns an optional, so a text it does not know compares unequal to the value
        // and fails the check without being dereferenced.
        EXPECT_EQ(fromString(text), value);
    }
}

// The wire text cannot be derived from the constant's name: windowRecovery is "display-windows-v1"
// and hevc444 is "hevc44410-v1", while resolution and nativeResolution differ just in their
// version suffix. A token is covered here once it has a row, so a new constant needs one added by
// hand.
TEST(WireTexts, CapabilityTokens) {
    const std::vector<std::pair<std::string_view, std::string>> table = {
        {Capability::product, "Trelmox"},
        {Capability::clipboard, "clipboard-v1"},
        {Capability::clipboardPush, "clippush-v1"},
        {Capability::clipboardHistory, "cliphistory-v1"},
        {Capability::gesture, "gesture-v1"},
        {Capability::brightness, "brightness-v1"},
        {Capability::handoff, "handoff-v1"},
        {Capability::hevc, "hevc-v1"},
        {Capability::audio, "audio-v1"},
        {Capability::microphone, "kavri-mic-v1"},
        {Capability::inputOnly, "input-only-v1"},
        {Capability::resize, "resize-v1"},
        {Capability::pen, "pen-v1"},
        {Capability::systemActions, "mac-system-actions-v1"},
        {Capability::windowRecovery, "display-windows-v1"},
        {Capability::virtualDisplay, "virtual-display-v1"},
        {Capability::directEnroll, "direct-enroll-v1"},
        {Capability::localCursor, "cursor-v1"},
        {Capability::resolution, "resolution-v2"},
        {Capability::nativeResolution, "resolution-v3"},
        {Capability::displayMode, "display-mode-v1"},
        {Capability::displayStatus, "display-status-v1"},
        {Capability::device, "device-v1"},
        {Capability::hevc444, "hevc44410-v1"},
        {Capability::directProof, "direct-proof-v1"},
        {Capability::hostID, "host-id-v1"},
        {Capability::videoWindow, "video-window-v1"},
    };
    // No trace is needed: on a mismatch EXPECT_EQ prints both strings, which identify the row.
    for (const auto& [token, text] : table) EXPECT_EQ(token, text);
}

TEST(WireTexts, DisplayModesStatusesAndRecoveryStatuses) {
    expectTexts<RemoteDisplayMode>({{RemoteDisplayMode::automatic, "automatic"},
                                    {RemoteDisplayMode::mirror, "mirror"},
                                    {RemoteDisplayMode::extended, "extended"},
                                    {RemoteDisplayMode::solo, "solo"}},
                                   remoteDisplayModeFromString);
    expectTexts<RemoteDisplayStatus>({{RemoteDisplayStatus::ready, "ready"},
                                      {RemoteDisplayStatus::virtualUnavailable, "virtual-unavailable"},
                                      {RemoteDisplayStatus::disabled, "disabled"},
                                      {RemoteDisplayStatus::legacy, "legacy"},
                                      {RemoteDisplayStatus::primaryUnavailable, "primary-unavailable"},
                                      {RemoteDisplayStatus::windowsUnavailable, "windows-unavailable"}},
                                     remoteDisplayStatusFromString);
    expectTexts<HostWindowRecoveryStatus>({{HostWindowRecoveryStatus::complete, "complete"},
                                           {HostWindowRecoveryStatus::permissionRequired, "permission-required"},
                                           {HostWindowRecoveryStatus::unavailable, "unavailable"}},
                                          hostWindowRecoveryStatusFromString);
    // Each near miss goes through all three parsers, which must neither fold case, trim blanks nor
    // treat separators as equal. For example "solo" reads as RemoteDisplayMode::solo, but "solo "
    // with its trailing blank must give std::nullopt, as must "virtual_unavailable" with an
    // underscore in place of the hyphen.
    for (const char* text : {"", "Ready", "virtual_unavailable", "permission required", "solo "}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(remoteDisplayModeFromString(text), std::nullopt);
        EXPECT_EQ(remoteDisplayStatusFromString(text), std::nullopt);
        EXPECT_EQ(hostWindowRecoveryStatusFromString(text), std::nullopt);
    }
}

// Both sets hold the same notice in twenty languages, Korean included. They are compared as sets,
// so the order of the library's lists does not matter, but a missing, extra or altered sentence
// does.
TEST(WireTexts, LegacyNoticesInEveryLanguage) {
    const std::set<std::string> accessibility{
        "Allow Accessibility access on Mac to control it.",
        "Macでアクセシビリティのアクセスを許可すると操作できます。",
        "在Mac上允许辅助功能权限即可进行操作。",
        "在Mac上允許輔助使用權限即可操作。",
        "Erlaube die Bedienungshilfen-Berechtigung auf dem Mac, um ihn zu steuern.",
        "Autorisez l'accès Accessibilité sur le Mac pour pouvoir le contrôler.",
        "Permite el acceso de Accesibilidad en el Mac para poder controlarlo.",
        "Consenti l'accesso ad Accessibilità sul Mac per poterlo controllare.",
        "Permita o acesso de Acessibilidade no Mac para poder controlá-lo.",
        "Разрешите доступ в разделе «Универсальный доступ» на Mac, чтобы управлять им.",
        "فعّل إذن إمكانية الوصول على Mac للتحكم فيه.",
        "Mac पर एक्सेसिबिलिटी की अनुमति दें, तो उसे नियंत्रित किया जा सकता है.",
        "Izinkan Aksesibilitas di Mac agar dapat dikontrol.",
        "อนุญาตการช่วยการเข้าถึงบน Mac เพื่อควบคุมเครื่อง",
        "Mac'te Erişilebilirlik iznini verirseniz kontrol edebilirsiniz.",
        "Nếu bạn cấp quyền Trợ năng trên Mac, bạn có thể điều khiển được.",
        "Als je Toegankelijkheid toestaat op je Mac, kun je deze bedienen.",
        "Jeśli zezwolisz na Dostępność na Macu, będziesz mógł nim sterować.",
        "Om du tillåter Hjälpmedel på din Mac kan du styra den.",
        "Mac에서 손쉬운 사용 권한을 허용하면 조작할 수 있습니다.",
    };
    // Punctuation is part of the match. The French and Italian sentences here use the curly
    // apostrophe, while those in the accessibility set use the straight one, so an editor that
    // normalises quotes would break the comparison.
    const std::set<std::string> historyGone{
        "The Mac app restarted, so the full text of this item is no longer available",
        "Macのアプリが再起動したため、この項目の全文は取得できません",
        "Mac 应用已重新启动，无法再获取此项目的完整内容",
        "Mac App 已重新啟動，無法再取得此項目的完整內容",
        "Die Mac-App wurde neu gestartet, der vollständige Text dieses Eintrags ist nicht mehr verfügbar",
        "L’app Mac a redémarré : le texte complet de cet élément n’est plus disponible",
        "La app del Mac se reinició y ya no se puede obtener el texto completo de este elemento",
        "L’app del Mac è stata riavviata, quindi il testo completo di questo elemento non è più disponibile",
        "O app do Mac foi reiniciado e o texto completo deste item não está mais disponível",
        "Приложение на Mac перезапущено, полный текст этого элемента больше недоступен",
        "أُعيد تشغيل تطبيق Mac، لذا لم يعد النص الكامل لهذا العنصر متاحًا",
        "Mac ऐप फिर से शुरू हुआ, इसलिए इस आइटम का पूरा टेक्स्ट अब उपलब्ध नहीं है",
        "App Mac dimulai ulang, jadi teks lengkap item ini tidak tersedia lagi",
        "แอปบน Mac เริ่มใหม่แล้ว จึงไม่สามารถดึงข้อความทั้งหมดของรายการนี้ได้อีก",
        "Mac uygulaması yeniden başladığı için bu öğenin tam metni artık alınamıyor",
        "Ứng dụng trên Mac đã khởi động lại nên không còn lấy được toàn bộ nội dung mục này",
        "De Mac-app is opnieuw gestart, dus de volledige tekst van dit item is niet meer beschikbaar",
        "Aplikacja na Macu została uruchomiona ponownie, więc pełny tekst tego elementu nie jest już dostępny",
        "Mac-appen har startats om, så hela texten i det här objektet går inte längre att hämta",
        "Mac 앱이 다시 시작되어 이 항목의 전체 내용을 가져올 수 없어요",
    };
    // begin() and end() come from two separate calls, so the function must hand out the same
    // container each time for the range to be valid.
    EXPECT_EQ(std::set<std::string>(Control::legacyAccessibilityTexts().begin(), Control::legacyAccessibilityTexts().end()),
              accessibility);
    EXPECT_EQ(std::set<std::string>(Control::legacyHistoryGoneTexts().begin(), Control::legacyHistoryGoneTexts().end()),
              historyGone);
    // Whatever the language of the incoming sentence, the result is the one Korean text. The
    // Korean entry is in the set too, so it must map to itself.
    for (const auto& text : accessibility) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Control::failureMessage(0, text), "Mac에서 손쉬운 사용 권한을 허용하면 조작할 수 있습니다.");
    }
    for (const auto& text : historyGone) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Control::failureMessage(0, text), "Mac 앱이 다시 시작되어 이 항목의 전체 내용을 가져올 수 없어요");
    }
}

// The accessibility and historyGone rows repeat the sentences that the previous test expects from
// failureMessage and lists in its sets. Rewording either one means changing all of those places
// together.
TEST(WireTexts, FailureTextsTheHostSends) {
    const std::vector<std::pair<std::string_view, std::string>> texts{
        {Control::FailureText::sessionFailed, "문제가 생겨 연결을 끊었어요"},
        {Control::FailureText::deviceSilent, "기기에서 응답이 없어 연결을 끊었어요"},
        {Control::FailureText::replaced, "다른 기기에서 이 Mac에 연결했어요"},
        {Control::FailureText::accessibility, "Mac에서 손쉬운 사용 권한을 허용하면 조작할 수 있습니다."},
        {Control::FailureText::historyGone, "Mac 앱이 다시 시작되어 이 항목의 전체 내용을 가져올 수 없어요"},
        {Control::FailureText::screenRecording, "화면 녹화를 허용하면 Mac 화면을 보낼 수 있어요"},
    };
    for (const auto& [constant, text] : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(constant, text);
    }
}

}  // namespace
}  // namespace kavri
