/*
 * Chooses the sentence a device shows for a received failure and builds the key messages for a
 * Command shortcut. For a failure the code is tried first, then the text is looked up in two sets
 * of fixed notices, and a general sentence remains for the rest. The peer's own text is only
 * compared, never returned. The sets are built on first use and shared by later calls; the
 * shortcut depends on its arguments alone.
 */
#include "KavriMac/wire/control.hpp"

#include "core/localization.hpp"

namespace kavri {
namespace {

// Worded for someone looking at the device: FailureText::screenRecording speaks of sending the
// Mac's screen, this one of seeing it.
constexpr std::string_view screenRecordingShown = "Mac에서 화면 녹화를 허용하면 화면을 볼 수 있어요";
constexpr std::string_view systemActionShown = "Mac에서 요청한 시스템 화면을 열지 못했어요. 연결은 유지됩니다.";
constexpr std::string_view somethingWentWrong = "Mac에서 문제가 생겼어요";

// Virtual key codes of the two Command keys; either one held counts as Command being down.
constexpr std::uint16_t rightCommand = 54;
constexpr std::uint16_t leftCommand = 55;

}  // namespace

// Hosts of earlier versions sent these two notices without a code, in the language of the Mac.
const std::unordered_set<std::string_view>& Control::legacyAccessibilityTexts() {
    // The views point at string literals, which live as long as the program, so the set never
    // dangles. Lookup is byte for byte: changing one character or punctuation mark in an entry
    // stops that notice from being recognised. The last entry equals FailureText::accessibility.
    static const std::unordered_set<std::string_view> texts{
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
    return texts;
}

const std::unordered_set<std::string_view>& Control::legacyHistoryGoneTexts() {
    // The French and Italian entries have a curly apostrophe where the accessibility set has a
    // straight one. Making them uniform would break the exact match.
    static const std::unordered_set<std::string_view> texts{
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
    return texts;
}

std::string Control::failureMessage(std::uint16_t code, std::string_view text) {
    // A code with a case here decides alone and the text is ignored, which lets code 5 arrive with
    // an empty text.
    switch (code) {
        case replacedCode: return L(FailureText::replaced);
        case accessibilityCode: return L(FailureText::accessibility);
        case historyGoneCode: return L(FailureText::historyGone);
        case screenRecordingCode: return L(screenRecordingShown);
        case systemActionUnavailableCode: return L(systemActionShown);
        default: break;
    }
    // Reached for code 0 and others without a case. Code 0 with the German accessibility notice
    // gives the same sentence as code 2.
    if (legacyAccessibilityTexts().contains(text)) return L(FailureText::accessibility);
    if (legacyHistoryGoneTexts().contains(text)) return L(FailureText::historyGone);
    // An empty or unlisted text, such as FailureText::sessionFailed, ends here.
    return L(somethingWentWrong);
}

std::vector<Control> Control::commandShortcut(std::uint16_t key, const std::set<std::uint16_t>& heldKeys) {
    // A key already held cannot be tapped: the added release would lift it while the user still
    // holds it. Nothing is sent then, nor for Command itself.
    if (key == leftCommand || key == rightCommand || heldKeys.contains(key)) return {};
    // Command is already down, so only the key is tapped; sending Command's release as well would
    // end the user's own hold.
    if (heldKeys.contains(leftCommand) || heldKeys.contains(rightCommand))
        return {Control::key(key, true), Control::key(key, false)};
    // Command must go down before the key and up after it, or the key would be typed plain. Key 8
    // gives 55 down, 8 down, 8 up, 55 up, leaving nothing pressed.
    return {Control::key(leftCommand, true), Control::key(key, true), Control::key(key, false),
            Control::key(leftCommand, false)};
}

}  // namespace kavri
