/*
 * Paints a desktop picture as a function of a frame number, keeping no state from one frame to the
 * next, so frames can be painted in any order. Layers holds the still parts of one picture size:
 * the base picture, the editor's full text and a long page. paint fetches them through layers,
 * works out from the frame number how much is typed and how far the page has scrolled, joins each
 * row from the three canvases, then draws caret and clock on top. mutex_ guards the list of kept
 * sizes, clockLock the text painter the clock shares between threads.
 */
#include "platform/capture/desktop_scene.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/capture/text_painter.hpp"

namespace kavri {
namespace {

using Face = TextPainter::Face;

// A fifth size pushes out the one drawn longest ago, even if it was used a moment before.
constexpr std::size_t keptSizes = 4;
// Typing runs at ten characters a second; a finished page stays two seconds before a new one.
constexpr std::uint64_t framesPerCharacter = 6;
constexpr std::uint64_t finishedPause = 120;
// Every four seconds the page scrolls for one.
constexpr std::uint64_t scrollPeriod = 240;
constexpr std::uint64_t scrollFrames = 60;
// Within a period, frames 0 to 119 rest, 120 to 179 move and 180 to 239 rest at the new place.
constexpr std::uint64_t scrollStart = 120;

// An empty entry becomes a blank line, which takes a full line height and one keystroke.
constexpr std::array<std::string_view, 14> notes{
    "회의록 — 12월 27일 (일) 오후 3시",
    "참석: 김민지, 이준호, 박서연, Daniel Park",
    "",
    "1. 화면 공유 지연 시간: 목표는 60 ms 이하, 지금은 48 ms 정도.",
    "2. Encoder settings: one picture inside at a time, slices only when they pay.",
    "3. 다음 주 배포 일정 — 화요일 오전 10시에 최종 확인하기로 함.",
    "4. 키보드 입력이 가끔 두 번 들어가는 문제: 재현 방법 정리 필요.",
    "",
    "Action items",
    "- 준호: 로그 정리해서 공유 (수요일까지)",
    "- 서연: 디자인 시안 3종, 다크 모드 포함",
    "- Daniel: update the release notes and the FAQ page",
    "- 민지: 고객 문의 17건 답변, 남은 건은 금요일에",
    "다음 회의는 1월 3일 오후 2시, 3층 회의실에서.",
};

// A picture's text is not read; its shape comes from the column width.
struct Block {
    enum class Kind { heading, subheading, body, caption, code, picture } kind;
    std::string_view text;
};

constexpr std::array<Block, 16> article{{
    {Block::Kind::heading, "화면 공유의 지연 시간 줄이기"},
    {Block::Kind::caption, "2026년 12월 20일 · 읽는 데 7분 · 글 이서윤"},
    {Block::Kind::body,
     "원격 데스크톱에서 사용자가 느끼는 속도는 화면이 손을 얼마나 빨리 따라오는지에 달려 있습니다. 포인터를 움직이고 "
     "글자를 입력할 때마다 화면이 캡처되고, 인코딩되고, 네트워크를 건너 디코딩된 뒤에야 눈에 보입니다."},
    {Block::Kind::body,
     "Every stage adds its own wait. A picture that sits in a queue in front of a busy encoder waits for every "
     "picture ahead of it, and a queue that is allowed to grow will grow whenever the encoder is slower than the "
     "display refreshes."},
    {Block::Kind::picture, ""},
    {Block::Kind::caption, "그림 1. 캡처부터 화면 표시까지 각 단계에서 걸린 시간 (ms)"},
    {Block::Kind::subheading, "대기열을 두지 않는 이유"},
    {Block::Kind::body,
     "인코더 앞에 사진이 하나 이상 기다리지 않도록 하면, 느린 인코더는 프레임 수를 줄일 뿐 지연 시간을 늘리지 "
     "않습니다. 새 캡처가 도착하면 아직 보내지 않은 캡처를 대신합니다."},
    {Block::Kind::code, "encoder.pending <= 1   // 하나는 인코딩 중"},
    {Block::Kind::body,
     "When the encoder keeps up, nothing changes: every capture is encoded in turn and the stream runs at the "
     "display's rate. When it falls behind, the newest capture replaces the one that waited."},
    {Block::Kind::subheading, "측정 방법"},
    {Block::Kind::body,
     "각 프레임에 번호를 그려 넣고, 기기에서 디코딩한 화면에서 그 번호를 다시 읽습니다. 같은 시계로 캡처 시각과 "
     "디코딩 시각을 비교하면 네트워크를 포함한 전체 지연 시간을 알 수 있습니다."},
    {Block::Kind::picture, ""},
    {Block::Kind::caption, "Figure 2. Latency at the 50th and 95th percentile, three runs each"},
    {Block::Kind::body,
     "결과는 세 번씩 측정했고, 같은 시간에 다른 빌드가 돌고 있던 경우에는 부하 평균도 함께 적었습니다. 숫자는 "
     "기기와 네트워크에 따라 달라질 수 있습니다."},
    {Block::Kind::code, "$ bench --seconds 5 --size 1920x1080 --fps 60"},
}};

constexpr std::array<std::string_view, 9> terminal{
    "~/projects/notes $ git status",
    "On branch main",
    "Changes not staged for commit:",
    "  modified:   src/editor/cursor.cpp",
    "  modified:   docs/회의록/2026-12-27.md",
    "~/projects/notes $ make -j 8",
    "[ 42%] Building CXX object src/editor/cursor.cpp.o",
    "[ 87%] Linking CXX executable notes",
    "~/projects/notes $ ",
};

constexpr std::array<std::string_view, 7> menus{"메모", "파일", "편집", "형식", "보기", "윈도우", "도움말"};
// Starts with Sunday; paintClock's (day + 1) % 7 depends on this order.
constexpr std::array<std::string_view, 7> weekdays{"일", "월", "화", "수", "목", "금", "토"};

// Half-open: right() and bottom() are the first column and row outside the box.
struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool holdsRow(int row) const { return row >= y && row < bottom(); }
};

// One typed line: its top in the editor's text, and the x after each of its characters.
struct TypedLine {
    int top = 0;
    std::vector<int> ends;
};

// Blends channel by channel. Mixing 0x2F7BF6 with white at 0.55 takes the top channel from 47 to
// 47 + 208 * 0.55 = 161.4, stored as 161.
std::uint32_t mix(std::uint32_t a, std::uint32_t b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    std::uint32_t out = 0;
    for (int shift : {0, 8, 16}) {
        const double from = (a >> shift) & 0xFF;
        const double to = (b >> shift) & 0xFF;
        out |= static_cast<std::uint32_t>(std::lround(from + (to - from) * t)) << shift;
    }
    return out;
}

// Writes a + (b - a) * t as a BGRA pixel; t within 0...1.
void blend(std::uint8_t* pixel, std::uint32_t a, std::uint32_t b, double t, int grain = 0) {
    // Channel 0 is the lowest byte of the colour, so 0xRRGGBB lands in memory as blue, green, red.
    for (int channel = 0; channel < 3; ++channel) {
        const int from = static_cast<int>((a >> (8 * channel)) & 0xFF);
        const int to = static_cast<int>((b >> (8 * channel)) & 0xFF);
        // The clamp matters once grain is added: 5 - 11 becomes 0 here, where a bare cast would
        // wrap to 250.
        pixel[channel] = static_cast<std::uint8_t>(std::clamp(from + static_cast<int>((to - from) * t + 0.5) + grain, 0, 255));
    }
    pixel[3] = 255;
}

// Words of `text` set into lines no wider than `width`.
std::vector<std::string> wrap(TextPainter& painter, std::string_view text, Face face, int pixels, int width) {
    std::vector<std::string> lines;
    std::string line;
    // Each round steps over one space, the last one over the end of the text. Empty text gives one
    // round and returns no lines at all, so a caller that wants a blank line must add it.
    for (std::size_t at = 0; at <= text.size();) {
        const auto space = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, space - at);
        const std::string tried = line.empty() ? std::string(word) : line + " " + std::string(word);
        // An empty line takes any word, so a word wider than `width` stands on a line of its own,
        // unbroken.
        if (!line.empty() && painter.width(tried, face, pixels) > width) {
            lines.push_back(line);
            line = std::string(word);
        } else {
            line = tried;
        }
        at = space + 1;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// A picture in an article: a sky over hills, with detail a photograph would have.
void paintPicture(const CanvasView& canvas, const Box& box, int seed) {
    const int x0 = std::max(0, box.x);
    const int x1 = std::min(canvas.width, box.right());
    // The horizon of each column as a fraction of the box height, worked out once because it does
    // not depend on the row. It stays within 0.55 ± 0.17, so dividing by it below is fine.
    std::vector<double> hills;
    for (int column = x0; column < x1; ++column) {
        const double u = double(column - box.x) / std::max(1, box.width);
        hills.push_back(0.55 + 0.12 * std::sin(u * 7 + seed) + 0.05 * std::sin(u * 23 + seed * 3));
    }
    for (int row = std::max(0, box.y); row < std::min(canvas.height, box.bottom()); ++row) {
        std::uint8_t* out = canvas.row(row);
        const double v = double(row - box.y) / std::max(1, box.height);
        for (int column = x0; column < x1; ++column) {
            const double hill = hills[static_cast<std::size_t>(column - x0)];
            // The remainder is 0 to 22, so the grain runs from -11 to 11. It comes from the
            // position and seed alone, which makes a redrawn picture identical.
            const int grain = static_cast<int>((column * 7919 + row * 104729 + seed * 31) % 23) - 11;
            std::uint8_t* pixel = out + static_cast<std::size_t>(column) * 4;
            // Sky runs from the top to the horizon. The hills reach their darkest colour half a
            // box height below it, and the min holds t at 1 from there on.
            if (v < hill) blend(pixel, 0x6FA8DC, 0xD9EAF7, v / hill, grain);
            else blend(pixel, 0x6AA84F, 0x274E13, std::min(1.0, (v - hill) * 2), grain);
        }
    }
}

// A window's frame: a soft shadow, the title bar with its three buttons and title, and the body.
void paintWindow(const CanvasView& canvas, TextPainter& painter, const Box& window, int titleHeight,
                 std::string_view title, int scale, std::uint32_t body) {
    // Largest and lightest first, so each smaller, darker layer leaves a ring of the one before.
    // The 2 * scale shift drops the shadow: at scale 1 the outer layer shows 1 pixel above the
    // window and 5 below.
    for (int spread = 3; spread >= 1; --spread)
        canvas.fillRounded(window.x - spread * scale, window.y - spread * scale + 2 * scale,
                           window.width + 2 * spread * scale, window.height + 2 * spread * scale, 10 * scale,
                           mix(0x000000, 0x2B3A67, 0.5 + 0.15 * spread));
    canvas.fillRounded(window.x, window.y, window.width, window.height, 10 * scale, body);
    // The bar is filled 10 * scale too tall so that its lower rounded corners fall below it; the
    // next fill covers that surplus with the body colour and leaves a straight edge.
    canvas.fillRounded(window.x, window.y, window.width, titleHeight + 10 * scale, 10 * scale, 0xE8E6E8);
    canvas.fill(window.x, window.y + titleHeight, window.width, 10 * scale, body);
    canvas.fill(window.x, window.y + titleHeight, window.width, std::max(1, scale / 2), 0xC9C7C9);
    // A title bar of 30 gives radius 6, the first centre 15 from the left edge and 21 from one
    // centre to the next.
    const int radius = std::max(1, titleHeight / 5);
    int x = window.x + titleHeight / 2;
    for (std::uint32_t colour : {0xFF5F57u, 0xFEBC2Eu, 0x28C840u}) {
        canvas.fillRounded(x - radius, window.y + titleHeight / 2 - radius, 2 * radius, 2 * radius, radius, colour);
        x += 3 * radius + radius / 2;
    }
    const int pixels = std::max(4, titleHeight * 13 / 30);
    const int titleWidth = painter.width(title, Face::bold, pixels);
    painter.draw(canvas, window.x + (window.width - titleWidth) / 2, window.y + titleHeight * 2 / 3, title, Face::bold,
                 pixels, 0x4A4A4A);
}

}  // namespace

// Everything of one picture size that does not move.
struct DesktopScene::Layers {
    int width = 0;
    int height = 0;
    Canvas base;
    // The editor's text fully typed, the height of the editor's text box.
    Canvas typed;
    // In the picture's coordinates, as are pageBox and clock; paint adds the area's offset.
    Box text;
    // Holds the lines that fit the text box whole; further text is dropped.
    std::vector<TypedLine> lines;
    // Keystrokes for the whole text, one newline per line included; paint derives the length of a
    // typing cycle from it.
    std::uint64_t characters = 0;
    int lineHeight = 1;
    int caretWidth = 1;
    // The page, taller than its window, and where the window shows it.
    Canvas page;
    Box pageBox;
    // Rows the page moves in one scroll.
    int scrollStep = 0;
    // The clock's place in the menu bar.
    Box clock;
    int clockPixels = 4;
    // The clock is drawn per frame from glyphs rendered once.
    mutable std::mutex clockLock;
    // Mutable because paintClock is const. The constructor uses it without the lock, as no other
    // thread can see the object yet.
    mutable TextPainter painter;

    Layers(int width, int height);
    void paintClock(const CanvasView& frame, const FrameArea& area, std::uint64_t frameNumber) const;
};

// Paints back to front into base, each part covering what lies beneath. The clock, the typed text
// and the page are left out of base, since paint puts them there for each frame.
DesktopScene::Layers::Layers(int w, int h) : width(w), height(h), base(w, h) {
    // Sizes follow the height, while window places and widths are percentages of the picture. At
    // 2160 rows scaled(28) is 56; at 270 rows scaled(1) would round to 0 and is lifted to 1, so no
    // part vanishes.
    const double k = h / 1080.0;
    auto scaled = [k](double value) { return std::max(1, static_cast<int>(std::lround(value * k))); };
    const int scale = std::max(1, scaled(1));
    CanvasView canvas = base.view();

    // Wallpaper: evening colours in soft swells, sin(a + b) and cos(a - b) taken apart per column
    // and per row.
    std::vector<std::array<double, 4>> columns;
    // Sines of the column are kept here and those of the row taken once per row, so the inner loop
    // needs only products.
    for (int column = 0; column < w; ++column) {
        const double u = double(column) / std::max(1, w);
        columns.push_back({std::sin(u * 5.1), std::cos(u * 5.1), std::sin(u * 2.3), std::cos(u * 2.3)});
    }
    for (int row = 0; row < h; ++row) {
        std::uint8_t* out = canvas.row(row);
        const double v = double(row) / std::max(1, h);
        const double sb = std::sin(v * 3.3), cb = std::cos(v * 3.3), sd = std::sin(v * 4.1), cd = std::cos(v * 4.1);
        const std::uint32_t sky = mix(0x1E2A5A, 0x8E4A7A, v);
        for (int column = 0; column < w; ++column) {
            const auto& c = columns[static_cast<std::size_t>(column)];
            // The products are sin(5.1u + 3.3v) and cos(2.3u - 4.1v), so swell stays within 0 to
            // 1. Multiplied by v * 0.8 it fades the warm colour out towards the top row and keeps
            // t in blend's range.
            const double swell = 0.5 + 0.5 * (c[0] * cb + c[1] * sb) * (c[3] * cd + c[2] * sd);
            blend(out + static_cast<std::size_t>(column) * 4, sky, 0xE8956B, swell * v * 0.8);
        }
    }

    // Menu bar.
    const int menuHeight = scaled(28);
    const int menuPixels = std::max(4, scaled(14));
    canvas.fill(0, 0, w, menuHeight, 0xECEBEE);
    int x = scaled(20);
    for (std::size_t i = 0; i < menus.size(); ++i) {
        // The value draw returns is taken as the end of the text, so each title starts where the
        // one before it ended.
        x = painter.draw(canvas, x, menuHeight * 7 / 10, menus[i], i == 0 ? Face::bold : Face::regular, menuPixels,
                         0x1D1D1F) + scaled(22);
    }
    clockPixels = menuPixels;
    // Sized once from a text with two-digit hours, so the icons to its left can be part of the
    // still picture while the time changes.
    clock.width = painter.width("12월 31일 (일) 오후 12:59:59", Face::regular, menuPixels) + scaled(8);
    clock.height = menuHeight;
    clock.x = w - clock.width - scaled(12);
    x = clock.x - scaled(12);
    // Set from right to left, away from the clock.
    for (int icon = 0; icon < 4; ++icon) {
        x -= scaled(26);
        canvas.fillRounded(x, menuHeight / 4, scaled(18), menuHeight / 2, scaled(3), icon == 1 ? 0x34C759 : 0x3A3A3C);
    }

    // Dock.
    const int dockHeight = scaled(72);
    // 27 percent on the left and 46 percent of width leave 27 on the right, which centres the
    // dock.
    const Box dock{w * 27 / 100, h - dockHeight - scaled(8), w * 46 / 100, dockHeight};
    canvas.fillRounded(dock.x, dock.y, dock.width, dock.height, scaled(18), 0xC8C3D6);
    const std::array<std::uint32_t, 10> icons{0x2F7BF6, 0xF5A623, 0x34C759, 0xFF3B30, 0xAF52DE,
                                              0x5AC8FA, 0xFFCC00, 0x8E8E93, 0xFF9500, 0x30B0C7};
    const int iconSize = dock.height - scaled(16);
    // Ten icons have eleven gaps. At 1920x1080 the dock is 883 wide and an icon 56, so a gap is
    // (883 - 560) / 11 = 29. The minimum of 1 covers a dock too narrow for its icons.
    const int gap = std::max(1, (dock.width - static_cast<int>(icons.size()) * iconSize) / static_cast<int>(icons.size() + 1));
    for (std::size_t i = 0; i < icons.size(); ++i) {
        const int ix = dock.x + gap + static_cast<int>(i) * (iconSize + gap);
        canvas.fillRounded(ix, dock.y + scaled(8), iconSize, iconSize, iconSize / 4, icons[i]);
        canvas.fillRounded(ix + iconSize / 4, dock.y + scaled(8) + iconSize / 4, iconSize / 2, iconSize / 2, iconSize / 8,
                           mix(icons[i], 0xFFFFFF, 0.55));
    }

    // The editor, being typed into.
    const int titleHeight = scaled(30);
    const Box editor{w * 4 / 100, menuHeight + scaled(36), w * 40 / 100, h * 52 / 100};
    paintWindow(canvas, painter, editor, titleHeight, "회의록 — 12월 27일.txt", scale, 0xFFFFFF);
    const int typePixels = std::max(4, scaled(17));
    lineHeight = std::max(1, scaled(28));
    caretWidth = std::max(1, scaled(2));
    text = Box{editor.x + scaled(18), editor.y + titleHeight + scaled(12), editor.width - scaled(36),
               editor.height - titleHeight - scaled(24)};
    text.width = std::clamp(text.width, 1, w - std::max(0, text.x));
    // In a very low picture the title bar and margins can exceed the editor's height, which would
    // make this negative.
    text.height = std::max(1, text.height);
    typed = Canvas(text.width, text.height);
    const int visibleLines = text.height / lineHeight;
    for (const auto paragraph : notes) {
        auto wrapped = wrap(painter, paragraph, Face::regular, typePixels, text.width);
        // Keeps the blank lines between paragraphs, for which wrap returns nothing.
        if (wrapped.empty()) wrapped.emplace_back();
        for (const auto& line : wrapped) {
            // Leaves just the inner loop; later paragraphs are still wrapped, then stop here at
            // their first line.
            if (static_cast<int>(lines.size()) >= visibleLines) break;
            // Measured from x 0, where the line is also drawn, so the ends match the glyphs and
            // paint can cut the line after any character.
            TypedLine typedLine{static_cast<int>(lines.size()) * lineHeight, painter.advances(0, line, Face::regular, typePixels)};
            painter.draw(typed.view(), 0, typedLine.top + lineHeight * 3 / 4, line, Face::regular, typePixels, 0x1D1D1F);
            // The newline is one more keystroke.
            characters += typedLine.ends.size() + 1;
            lines.push_back(std::move(typedLine));
        }
    }

    // The terminal below it, at rest.
    const Box shell{w * 7 / 100, editor.bottom() + scaled(30), w * 33 / 100, h * 22 / 100};
    paintWindow(canvas, painter, shell, titleHeight, "notes — zsh — 80×24", scale, 0x1E1E1E);
    const int monoPixels = std::max(4, scaled(14));
    // At 1080 rows the window is 237 high and the nine baselines run from 52 to 220 below its top,
    // inside the limit of 231. Other sizes may round differently, hence the check in the loop.
    int baseline = shell.y + titleHeight + scaled(22);
    for (const auto line : terminal) {
        if (baseline > shell.bottom() - scaled(6)) break;
        painter.draw(canvas, shell.x + scaled(12), baseline, line, Face::mono, monoPixels,
                     line.starts_with("~") ? 0x7EE787 : 0xE6E6E6);
        baseline += scaled(21);
    }

    // The article window: a tool bar with the address, and the page under it.
    const Box reader{w * 47 / 100, menuHeight + scaled(22), w * 49 / 100, h * 80 / 100};
    paintWindow(canvas, painter, reader, titleHeight, "지연 시간 줄이기 — 문서 보기", scale, 0xFFFFFF);
    const int toolbar = scaled(40);
    canvas.fill(reader.x, reader.y + titleHeight, reader.width, toolbar, 0xF4F3F5);
    canvas.fillRounded(reader.x + reader.width / 5, reader.y + titleHeight + scaled(7), reader.width * 3 / 5,
                       toolbar - scaled(14), scaled(6), 0xE3E2E6);
    painter.draw(canvas, reader.x + reader.width / 5 + scaled(12), reader.y + titleHeight + toolbar * 5 / 8,
                 "docs.example.org/streaming/latency", Face::regular, std::max(4, scaled(13)), 0x5A5A5E);
    // The strip left at the foot keeps the window's rounded lower corners, which the square page
    // would otherwise cover.
    pageBox = Box{reader.x, reader.y + titleHeight + toolbar, reader.width, reader.height - titleHeight - toolbar - scaled(10)};
    pageBox.x = std::clamp(pageBox.x, 0, w);
    pageBox.width = std::clamp(pageBox.width, 1, w - pageBox.x);
    pageBox.height = std::clamp(pageBox.height, 1, h - std::clamp(pageBox.y, 0, h));
    // At 1080 rows the page window is 784 high, so one scroll moves 274 rows.
    scrollStep = std::max(1, pageBox.height * 35 / 100);

    // The page: the article as often as it takes to fill three windows, so scrolling wraps round.
    page = Canvas(pageBox.width, pageBox.height * 3);
    const int margin = scaled(36);
    const int column = std::max(1, pageBox.width - 2 * margin);
    int y = scaled(28);
    // The height is tested between passes, so the last pass runs on past the end of the canvas;
    // paintPicture cuts its own rows there.
    for (int pass = 0; y < page.height; ++pass) {
        for (const auto& block : article) {
            int pixels = scaled(16);
            Face face = Face::regular;
            std::uint32_t ink = 0x2C2C2E;
            int leading = scaled(27);
            switch (block.kind) {
            case Block::Kind::heading: pixels = scaled(32); face = Face::bold; ink = 0x111111; leading = scaled(44); break;
            case Block::Kind::subheading: pixels = scaled(22); face = Face::bold; ink = 0x1D1D1F; leading = scaled(34); break;
            case Block::Kind::caption: pixels = scaled(13); ink = 0x6E6E73; leading = scaled(22); break;
            case Block::Kind::code: pixels = scaled(15); face = Face::mono; ink = 0xC7254E; leading = scaled(30); break;
            case Block::Kind::body:
            case Block::Kind::picture: break;
            }
            pixels = std::max(4, pixels);
            if (block.kind == Block::Kind::picture) {
                // A 21:9 picture: a column of 868 gives a height of 372.
                const Box picture{margin, y + scaled(8), column, std::max(1, column * 9 / 21)};
                // Pass and position make the seed, so repeats of the article can show different
                // pictures, yet the same ones each time the page is drawn.
                paintPicture(page.view(), picture, pass * 2 + static_cast<int>(y % 7));
                y = picture.bottom() + scaled(12);
                continue;
            }
            // Filled before the text, which it would otherwise hide.
            if (block.kind == Block::Kind::code) page.view().fill(margin, y + scaled(4), column, leading, 0xF2F1F6);
            for (const auto& line : wrap(painter, block.text, face, pixels, column)) {
                painter.draw(page.view(), margin + (block.kind == Block::Kind::code ? scaled(10) : 0), y + leading * 7 / 10,
                             line, face, pixels, ink);
                y += leading;
            }
            y += scaled(14);
        }
    }
}

void DesktopScene::Layers::paintClock(const CanvasView& frame, const FrameArea& area, std::uint64_t frameNumber) const {
    // Sunday 27 December, 3:42 in the afternoon, when the scene begins.
    const std::uint64_t second = 15 * 3600 + 42 * 60 + frameNumber / static_cast<std::uint64_t>(framesPerSecond);
    // The scene starts at second 56520, so the date turns after another 29880 seconds, or 8 hours
    // 18 minutes.
    const std::uint64_t day = 27 + second / 86400;
    const auto hour = static_cast<int>((second / 3600) % 24);
    // Day 27 gives index 28 % 7 = 0, Sunday. Hour 15 prints as 3 and hours 0 and 12 as 12; minutes
    // and seconds get a leading zero, the hour does not. Frame 0 reads 오후 3:42:00.
    const std::string text = "12월 " + std::to_string(day) + "일 (" + std::string(weekdays[(day + 1) % 7]) + ") " +
                             (hour < 12 ? "오전 " : "오후 ") + std::to_string(hour % 12 == 0 ? 12 : hour % 12) + ":" +
                             (second / 60 % 60 < 10 ? "0" : "") + std::to_string(second / 60 % 60) + ":" +
                             (second % 60 < 10 ? "0" : "") + std::to_string(second % 60);
    // A view that starts at the area's corner but keeps the frame's row stride, so the clock's box
    // can be used as it is. The area must lie wholly inside the frame; paint checks that first.
    const CanvasView inside{frame.row(area.top) + static_cast<std::size_t>(area.left) * 4, frame.bytesPerRow,
                            area.width, area.height};
    std::lock_guard lock(clockLock);
    const int textWidth = painter.width(text, Face::regular, clockPixels);
    // Set against the right edge of its box, so a shorter time leaves its space on the left.
    painter.draw(inside, clock.right() - textWidth, clock.height * 7 / 10, text, Face::regular, clockPixels, 0x1D1D1F);
}

DesktopScene::DesktopScene() = default;
DesktopScene::~DesktopScene() = default;

std::shared_ptr<const DesktopScene::Layers> DesktopScene::layers(int width, int height) const {
    // Held for the search and the drawing, so two threads asking for the same new size do not both
    // draw it.
    std::lock_guard lock(mutex_);
    for (auto& kept : drawn_) {
        if (kept->width == width && kept->height == height) return kept;
    }
    // Drawn under the lock: a stream's first frame of a new size waits for it, once.
    auto made = std::make_shared<const Layers>(width, height);
    // Dropping an entry does not disturb a paint still using it, as that holds its own shared
    // pointer.
    if (drawn_.size() >= keptSizes) drawn_.erase(drawn_.begin());
    drawn_.push_back(made);
    return made;
}

Point DesktopScene::pointer(const Rect& display, std::uint64_t frameNumber) {
    const double t = double(frameNumber) / framesPerSecond;
    // Stays within 0.08 to 0.92 of the width, and v within 0.12 to 0.88 of the height. The inner
    // sine makes the sideways speed uneven. Frame 0 on a 1920x1080 display at the origin is x 960,
    // y about 906.
    const double u = 0.5 + 0.42 * std::sin(0.53 * t + 0.35 * std::sin(1.7 * t));
    const double v = 0.5 + 0.38 * std::sin(0.81 * t + 1.1);
    return {display.minX() + u * (display.maxX() - display.minX()), display.minY() + v * (display.maxY() - display.minY())};
}

void DesktopScene::paint(PixelBuffer& frame, const FrameArea& area, std::uint64_t frameNumber) const {
    // Returns with the frame untouched, not blackened.
    if (frame.planes().empty() || area.width < 1 || area.height < 1) return;
    auto& plane = frame.planes().front();
    const int frameWidth = frame.width();
    const int frameHeight = frame.height();
    // Held until the end of the paint, so the canvases outlive their removal from the list by
    // another thread.
    const auto scene = layers(area.width, area.height);
    const Layers& l = *scene;

    // What moves this frame: the characters typed so far and the page's scroll.
    const std::uint64_t cycle = l.characters * framesPerCharacter + finishedPause;
    // The min holds the count during the pause. With 300 keystrokes a cycle is 1920 frames; frame
    // 1810 would give 301 and stays at 300. The pause also keeps the cycle above zero when there
    // is no text.
    const std::uint64_t typedCount = std::min(l.characters, (frameNumber % cycle) / framesPerCharacter);
    std::size_t typingLine = 0;
    int typingX = 0;
    // Spends the keystrokes line by line. With lines of 10 and 5 characters, 10 keystrokes leave
    // the caret at the end of the first, 11 at the start of the second, and all 17 run past the
    // last line, so each line shows in full and there is no caret.
    for (std::uint64_t left = typedCount; typingLine < l.lines.size(); ++typingLine) {
        const auto length = l.lines[typingLine].ends.size();
        if (left <= length) {
            typingX = left == 0 ? 0 : l.lines[typingLine].ends[left - 1];
            break;
        }
        left -= length + 1;
    }
    const std::uint64_t periods = frameNumber / scrollPeriod;
    const std::uint64_t into = frameNumber % scrollPeriod;
    double progress = into < scrollStart ? 0 : std::min(1.0, double(into - scrollStart) / scrollFrames);
    // Eases in and out: a quarter of the way becomes 0.156, half stays 0.5. The ends stay 0 and 1,
    // so the step into the next period does not jump.
    progress = progress * progress * (3 - 2 * progress);
    const auto scrolled = static_cast<std::int64_t>(std::llround((double(periods) + progress) * l.scrollStep));

    const auto black = [&](std::uint8_t* out, int count) {
        // Alpha must be 255, so filling with zeros would not do.
        for (int i = 0; i < count; ++i, out += 4) out[0] = out[1] = out[2] = 0, out[3] = 255;
    };
    for (int y = 0; y < frameHeight; ++y) {
        std::uint8_t* row = plane.bytes.data() + static_cast<std::size_t>(y) * plane.bytesPerRow;
        const int line = y - area.top;
        if (line < 0 || line >= l.height) {
            black(row, frameWidth);
            continue;
        }
        const int from = std::clamp(area.left, 0, frameWidth);
        const int to = std::clamp(area.left + l.width, from, frameWidth);
        black(row, from);
        black(row + static_cast<std::size_t>(to) * 4, frameWidth - to);
        // Each pixel once, from whichever layer shows there; spans run left to right.
        struct Span {
            int from;
            int to;
            const std::uint8_t* source;  // the pixel at `from`
        };
        // The text box lies left of the page window, so adding them in this order gives the
        // left-to-right order the copy loop needs.
        std::array<Span, 2> spans{};
        std::size_t count = 0;
        if (l.text.holdsRow(line)) {
            const int typedRow = line - l.text.y;
            const std::size_t index = static_cast<std::size_t>(typedRow / l.lineHeight);
            int shown = 0;
            // Lines above the caret show in full, the caret's line up to typingX; below it no span
            // is added and the editor's empty body in base shows.
            if (index < typingLine) shown = l.typed.width;
            else if (index == typingLine) shown = std::min(typingX, l.typed.width);
            if (shown > 0) spans[count++] = {l.text.x, l.text.x + shown, l.typed.row(typedRow)};
        }
        if (l.pageBox.holdsRow(line)) {
            // Wraps from the page's last row to its first. After ten scrolls of 274 on a page of
            // 2352 rows, the window's top row shows row 2740 % 2352 = 388.
            const auto pageRow = static_cast<int>((line - l.pageBox.y + scrolled) % l.page.height);
            spans[count++] = {l.pageBox.x, l.pageBox.right(), l.page.row(pageRow)};
        }
        const std::uint8_t* base = l.base.row(line);
        std::uint8_t* out = row + static_cast<std::size_t>(from) * 4;
        const int limit = to - from;
        int x = 0;
        // Copies base up to a span, then the span. In a full 1920x1080 frame with 300 pixels
        // typed, a row crossing both is base to 94, text to 394, base to 902, page to 1842, then
        // base to the end.
        for (std::size_t i = 0; i < count; ++i) {
            // Never left of x nor beyond the limit, so no copy length goes negative; the source
            // offset makes up for a start that was moved.
            const int start = std::clamp(spans[i].from, x, limit);
            const int end = std::clamp(spans[i].to, start, limit);
            std::memcpy(out + static_cast<std::size_t>(x) * 4, base + static_cast<std::size_t>(x) * 4,
                        static_cast<std::size_t>(start - x) * 4);
            std::memcpy(out + static_cast<std::size_t>(start) * 4, spans[i].source + static_cast<std::size_t>(start - spans[i].from) * 4,
                        static_cast<std::size_t>(end - start) * 4);
            x = end;
        }
        // The remainder after the last span, or the entire row when there was none.
        std::memcpy(out + static_cast<std::size_t>(x) * 4, base + static_cast<std::size_t>(x) * 4,
                    static_cast<std::size_t>(limit - x) * 4);
    }

    // Made after the rows are copied, which would overwrite the caret and clock. It spans the
    // whole frame, so the caret's place includes the area's offset.
    const CanvasView view{plane.bytes.data(), plane.bytesPerRow, frameWidth, frameHeight};
    // The caret where the next character goes.
    if (typingLine < l.lines.size())
        view.fill(area.left + l.text.x + typingX, area.top + l.text.y + l.lines[typingLine].top + l.lineHeight / 8,
                  l.caretWidth, l.lineHeight * 3 / 4, 0x1D1D1F);
    // An area that reaches beyond the frame gets no clock, since paintClock's view would run past
    // the frame's pixels.
    if (area.left >= 0 && area.top >= 0 && area.left + area.width <= frameWidth && area.top + area.height <= frameHeight)
        l.paintClock(view, area, frameNumber);
}

}  // namespace kavri
