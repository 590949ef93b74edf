// e2e_resources.cpp - reads the resources of the built TarnSamples.exe: the three dialog templates
// control by control, the menu, the icon group, and that nothing else is there.
#include "support.h"

#include <set>

// One expected control. CheckTemplate compares these rows with the stored controls by position,
// not by id, so a row's place in the list matters as much as its values.
struct Item {
    int id;
    const char* cls;  // Button, Edit, Static, ComboBox
    const char* text;
    // Dialog units, as the template stores them, not pixels.
    short x, y, cx, cy;
    DWORD style;  // without WS_CHILD | WS_VISIBLE, which every control has
    DWORD exStyle;
};

struct Template {
    int id;
    const char* title;
    short x, y, cx, cy;
    DWORD style, exStyle;
    // Kept in the order of the template, which is also the tab order of the dialog; the ids do not
    // rise with it (1007 follows 1011 in the first dialog).
    std::vector<Item> items;
};

// DS_SETFONT does more than style the window: it means that a font block follows the title, and
// CheckTemplate reads that block without testing the flag.
static const DWORD kBase = WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_CENTER |
                           DS_SETFONT;
static const DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;

// Control ids are unique only within one dialog: 1002 is a combo box in template 1000 and a static
// text in template 1001.
static const Template kTemplates[] = {
    {1000, "Tarn Samples", 6, 5, 132, 171, kBase, 0, {
        {1001, "Button", "Sample", 6, 3, 120, 59, BS_GROUPBOX, 0},
        {1002, "ComboBox", "", 60, 16, 56, 81, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0},
        {1003, "Static", "Sample No.", 12, 18, 38, 11, SS_LEFT, 0},
        {1004, "Static", "Start:", 12, 35, 38, 11, SS_LEFT, 0},
        {1005, "Static", "Loop:", 60, 35, 22, 11, SS_LEFT, 0},
        {1008, "Button", "Operate", 6, 66, 120, 48, BS_GROUPBOX, 0},
        {1009, "Button", "Play", 74, 131, 48, 13, kPush, 0},
        {1010, "Button", "Insert Looped", 68, 77, 54, 13, kPush, 0},
        {1011, "Button", "Insert", 10, 77, 54, 13, kPush, 0},
        {1007, "Static", "Free space:", 12, 49, 38, 11, SS_LEFT, 0},
        {1013, "Static", "0 bytes", 52, 49, 56, 11, SS_LEFT, 0},
        {1014, "Edit", "", 34, 132, 32, 11, ES_LEFT | WS_TABSTOP, WS_EX_CLIENTEDGE},
        {1015, "Static", "Pitch:", 12, 132, 20, 13, SS_LEFT, 0},
        {1016, "Button", "Playback", 6, 120, 120, 30, BS_GROUPBOX, 0},
        {1006, "Static", "0", 32, 35, 28, 11, SS_LEFT, 0},
        {1012, "Static", "0", 82, 35, 34, 11, SS_LEFT, 0},
        {1017, "Button", "Delete", 38, 96, 54, 13, kPush, 0},
    }},
    {1001, "New ROM", 6, 6, 127, 62, kBase | WS_MAXIMIZEBOX, WS_EX_TOOLWINDOW, {
        {1002, "Static", "Point to 32,768 bytes of free space in the ROM.  The RATS tag will be "
                         "automatically created.  It must be on a bank boundary.",
         2, 3, 124, 33, SS_LEFT, 0},
        {1003, "Edit", "", 48, 42, 46, 13, ES_LEFT | WS_TABSTOP, WS_EX_CLIENTEDGE},
        {1004, "Static", "PC Address:", 2, 44, 44, 11, SS_LEFT, 0},
        {1005, "Button", "OK", 98, 42, 28, 13, kPush, 0},
    }},
    {1003, "Loop start sample", 6, 5, 144, 113, kBase, WS_EX_TOOLWINDOW, {
        {1004, "Button", "OK", 96, 86, 39, 13, kPush, 0},
        {1005, "Edit", "", 54, 68, 34, 13, ES_LEFT | ES_NUMBER | WS_TABSTOP, WS_EX_CLIENTEDGE},
        {1007, "Static", "Specify in decimal the sample in the input file you want to be pointed "
                         "to as the loop start.  Range enabled means that the sample pointer "
                         "will vary and the smallest output sample data will be used.  Refer "
                         "to the readme for more info.",
         6, 3, 134, 48, SS_LEFT, 0},
        {1008, "Button", "Settings", 4, 57, 136, 48, BS_GROUPBOX, 0},
        {1009, "Button", "Enable", 96, 70, 38, 9, BS_AUTOCHECKBOX | WS_TABSTOP, 0},
        {1006, "Edit", "", 54, 86, 34, 13, ES_LEFT | ES_NUMBER | WS_TABSTOP, WS_EX_CLIENTEDGE},
        {1010, "Static", "Max range:", 12, 70, 38, 11, SS_LEFT | SS_CENTERIMAGE, 0},
        {1011, "Static", "Loop start:", 12, 88, 36, 11, SS_LEFT, 0},
    }},
};

// "#n", the form of a resource ordinal (appended, not concatenated: gcc 12 warns falsely on
// a literal + std::string).
static std::string Ordinal(uintptr_t n)
{
    std::string s("#");
    s += std::to_string(n);
    return s;
}

// A cursor over a resource's bytes.
struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    // Sticky: the first read that would pass the end clears it and nothing sets it again. A caller
    // can therefore read a whole record and test once afterwards.
    bool ok = true;
    // The base for Align4, which needs offsets from the beginning of the resource and not the
    // address in memory.
    const uint8_t* start;

    Reader(const void* data, DWORD size)
        : p((const uint8_t*)data), end((const uint8_t*)data + size), start((const uint8_t*)data) {}
    // Little-endian. A read that does not fit returns 0 and leaves the cursor where it is.
    unsigned U16()
    {
        if (p + 2 > end) { ok = false; return 0; }
        unsigned v = p[0] | (p[1] << 8);
        p += 2;
        return v;
    }
    // The low word is read in a statement of its own, because C++ does not fix the order of two
    // U16 calls inside one expression. The bytes 02 00 01 00 give 10002h.
    DWORD U32() { unsigned lo = U16(); return lo | (DWORD(U16()) << 16); }
    short S16() { return (short)U16(); }
    unsigned U8()
    {
        if (p >= end) { ok = false; return 0; }
        return *p++;
    }
    std::string Wide()
    {
        std::string s;
        // Stops at the terminating zero or at the end of the data. A unit from 80h up becomes '?',
        // so unexpected text still shows up as a difference from the ASCII texts in the tables.
        for (unsigned c = U16(); ok && c; c = U16()) s += c < 0x80 ? char(c) : '?';
        return s;
    }
    // A name-or-ordinal field: "#n" for an ordinal.
    std::string NameOrOrd()
    {
        // Looks at the marker without consuming it, since a plain string begins at the same place.
        // FF FF 80 00 yields "#128"; a single zero word is an empty string and goes through Wide.
        if (p + 2 <= end && p[0] == 0xFF && p[1] == 0xFF) {
            U16();
            return Ordinal(U16());
        }
        return Wide();
    }
    // May step up to three bytes past the end; the next read then clears ok.
    void Align4()
    {
        while ((p - start) % 4) p++;
    }
};

// A template may name a system class by ordinal or by text, and window class names ignore case, so
// both forms are brought to the spelling used in the tables. A class not listed here comes back as
// it was stored, which lets the failure show what was found.
static std::string ClassName(const std::string& raw)
{
    if (raw == "#128") return "Button";
    if (raw == "#129") return "Edit";
    if (raw == "#130") return "Static";
    if (raw == "#133") return "ComboBox";
    std::string s = raw;
    for (char& c : s) c = (char)tolower((unsigned char)c);
    if (s == "button") return "Button";
    if (s == "edit") return "Edit";
    if (s == "static") return "Static";
    if (s == "combobox") return "ComboBox";
    return raw;
}

// On failure *r keeps its old range. On success it points into the loaded module: there is nothing
// to free, but the reader must not be used after FreeLibrary.
static bool Resource(HMODULE m, LPCSTR type, int id, Reader* r)
{
    HRSRC res = FindResourceA(m, MAKEINTRESOURCEA(id), type);
    if (!res) return false;
    HGLOBAL g = LoadResource(m, res);
    const void* data = g ? LockResource(g) : NULL;
    if (!data) return false;
    *r = Reader(data, SizeofResource(m, res));
    return true;
}

static void CheckTemplate(HMODULE m, const Template& t)
{
    Reader r(NULL, 0);
    if (!Resource(m, RT_DIALOG, t.id, &r)) {
        Fail(__FILE__, __LINE__, "no dialog template " + std::to_string(t.id));
        return;
    }
    std::string where = "template " + std::to_string(t.id);
    // Declarators separated by commas are initialized from left to right, so the names here and
    // below stand in the order of the fields in the resource.
    unsigned version = r.U16(), signature = r.U16();
    if (version != 1 || signature != 0xFFFF) {
        // An older template has another field order and size, so going on would only compare
        // misread values.
        Fail(__FILE__, __LINE__, where + " is not an extended template");
        return;
    }
    r.U32();  // help id
    DWORD exStyle = r.U32(), style = r.U32();
    unsigned count = r.U16();
    short x = r.S16(), y = r.S16(), cx = r.S16(), cy = r.S16();
    std::string menu = r.NameOrOrd(), cls = r.NameOrOrd(), title = r.Wide();
    if (style != t.style) Fail(__FILE__, __LINE__, where + ": style " + Hex(style));
    if (exStyle != t.exStyle) Fail(__FILE__, __LINE__, where + ": extended style " + Hex(exStyle));
    if (x != t.x || y != t.y || cx != t.cx || cy != t.cy)
        Fail(__FILE__, __LINE__, where + ": rectangle");
    // Empty means that the dialog has no menu of its own and, for the next check, uses the
    // standard dialog class.
    CHECK_STR("", menu);
    CHECK_STR("", cls);
    CHECK_STR(t.title, title);
    unsigned points = r.U16(), weight = r.U16(), italic = r.U8(), charset = r.U8();
    std::string face = r.Wide();
    if (points != 8 || weight != 0 || italic != 0 || charset != 1 || face != "MS Sans Serif")
        Fail(__FILE__, __LINE__, where + ": font " + face);
    if (count != t.items.size()) {
        // Rows are paired by position, so after a wrong count the rest would be reported against
        // the wrong controls.
        Fail(__FILE__, __LINE__, where + ": " + std::to_string(count) + " controls");
        return;
    }
    for (const Item& want : t.items) {
        // Each control starts on a 4-byte boundary. In template 1000 the header takes 26 bytes,
        // menu and class 2 each, the title 26, the font numbers 6 and the face name 28: 90 in all,
        // so the first control starts at 92.
        r.Align4();
        r.U32();  // help id
        DWORD iex = r.U32(), istyle = r.U32();
        short ix = r.S16(), iy = r.S16(), icx = r.S16(), icy = r.S16();
        DWORD id = r.U32();
        std::string icls = ClassName(r.NameOrOrd()), text = r.NameOrOrd();
        unsigned extra = r.U16();
        // Steps over the control's creation data, whose length in bytes was just read; otherwise
        // the next control would be read from the middle of it.
        r.p += extra;
        std::string at = where + " control " + std::to_string(want.id);
        // Tested before the comparisons, so that zeros from reads past the end are not reported as
        // wrong values.
        if (!r.ok) {
            Fail(__FILE__, __LINE__, at + ": template ends early");
            return;
        }
        if ((int)id != want.id) Fail(__FILE__, __LINE__, at + ": found id " + std::to_string(id));
        CHECK_STR(want.cls, icls);
        CHECK_STR(want.text, text);
        if (istyle != (want.style | WS_CHILD | WS_VISIBLE))
            Fail(__FILE__, __LINE__, at + ": style " + Hex(istyle));
        if (iex != want.exStyle) Fail(__FILE__, __LINE__, at + ": extended style " + Hex(iex));
        if (ix != want.x || iy != want.y || icx != want.cx || icy != want.cy)
            Fail(__FILE__, __LINE__, at + ": rectangle");
    }
}

// Menu 10000: File (Open, Save, separator, Exit) and About on the bar, no mnemonics.
static void CheckMenu(HMODULE m)
{
    Reader r(NULL, 0);
    if (!Resource(m, RT_MENU, 10000, &r)) {
        Fail(__FILE__, __LINE__, "no menu 10000");
        return;
    }
    CHECK(r.U16() == 0 && r.U16() == 0);  // a plain menu template
    // The menu is flattened into one string, so a single comparison covers texts, ids, order and
    // nesting. "[" opens a popup, "]" closes it, and an ampersand in a text would show up as a
    // mnemonic.
    std::string got;
    int depth = 0;
    while (r.ok && r.p < r.end) {
        unsigned flags = r.U16();
        bool popup = flags & MF_POPUP;
        // A popup entry stores no id; reading one would swallow the first character of its text.
        unsigned id = popup ? 0 : r.U16();
        std::string text = r.Wide();
        if (popup) {
            got += "[" + text;
            depth++;
        } else if (text.empty() && id == 0) {
            got += "|-";
        } else {
            got += "|" + text + "=" + std::to_string(id);
        }
        // MF_END marks the last entry of its level. On Exit it closes File and takes depth from 1
        // to 0; on About, at depth 0, it ends the menu. On a popup it is passed over, because the
        // popup's own entries still follow.
        if (flags & MF_END) {
            if (depth > 0 && !popup) {
                got += "]";
                depth--;
            } else if (!popup) {
                // Leaves before any padding behind the last entry could be read as another one.
                break;
            }
        }
    }
    CHECK_STR("[File|Open=10002|Save=10003|-|Exit=10005]|About=10006", got);
}

// Icon group 9000: three 16x16 images at 8, 24 and 32 bits per pixel.
static void CheckIcon(HMODULE m)
{
    Reader r(NULL, 0);
    if (!Resource(m, RT_GROUP_ICON, 9000, &r)) {
        Fail(__FILE__, __LINE__, "no icon group 9000");
        return;
    }
    r.U16();
    CHECK(r.U16() == 1);
    unsigned count = r.U16();
    CHECK(count == 3);
    // A set, so the order of the images does not matter; together with the count of 3, a depth
    // that occurs twice fails the last check.
    std::set<unsigned> depths;
    for (unsigned i = 0; i < count && r.ok; i++) {
        unsigned w = r.U8(), h = r.U8();
        r.U8(); r.U8(); r.U16();
        unsigned bits = r.U16();
        r.U32();
        // The group holds only a directory; the pixels lie in a separate RT_ICON resource with
        // this id.
        unsigned id = r.U16();
        CHECK(w == 16 && h == 16);
        depths.insert(bits);
        Reader img(NULL, 0);
        // If the image is not found, img stays empty and its reads return 0.
        CHECK(Resource(m, RT_ICON, (int)id, &img));
        img.U32();
        CHECK(img.U32() == 16 && img.U32() == 32);  // width, then height of image and mask
        img.U16();
        // The depth given in the directory must agree with the image's own header.
        CHECK(img.U16() == bits);
    }
    CHECK(depths == (std::set<unsigned>{8, 24, 32}));
}

static BOOL CALLBACK CollectType(HMODULE, LPSTR type, LONG_PTR lp)
{
    auto* types = (std::set<std::string>*)lp;
    // An ordinal arrives as a small number in the pointer itself and must not be read as a string.
    types->insert(IS_INTRESOURCE(type) ? Ordinal((uintptr_t)type) : std::string(type));
    // TRUE asks for the next type; FALSE would end the enumeration here.
    return TRUE;
}

static BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR lp)
{
    auto* names = (std::set<std::string>*)lp;
    names->insert(IS_INTRESOURCE(name) ? Ordinal((uintptr_t)name) : std::string(name));
    return TRUE;
}

int main(int argc, char** argv)
{
    // The argument is the directory that holds the built program.
    if (argc < 2) return 2;
    std::string exe = std::string(argv[1]) + "\\TarnSamples.exe";
    // Mapped as data only: none of the program's code runs, yet the resource functions accept the
    // handle.
    HMODULE m = LoadLibraryExA(exe.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    REQUIRE(m != NULL);
    for (const Template& t : kTemplates) CheckTemplate(m, t);
    CheckMenu(m);
    CheckIcon(m);

    // No string table, accelerators or version block; the dialogs are exactly the three.
    std::set<std::string> types, dialogs;
    EnumResourceTypesA(m, CollectType, (LONG_PTR)&types);
    // In order: string table, accelerators, version block. Other types are not looked at here.
    for (const char* absent : {"#6", "#9", "#16"}) CHECK(!types.count(absent));
    EnumResourceNamesA(m, RT_DIALOG, CollectName, (LONG_PTR)&dialogs);
    // An exact comparison, since CheckTemplate looks up only the ids it knows and would not notice
    // a fourth dialog.
    CHECK(dialogs == (std::set<std::string>{"#1000", "#1001", "#1003"}));
    std::set<std::string> menus;
    EnumResourceNamesA(m, RT_MENU, CollectName, (LONG_PTR)&menus);
    CHECK(menus == (std::set<std::string>{"#10000"}));
    FreeLibrary(m);
    return Finish("e2e_resources");
}
