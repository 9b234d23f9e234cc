// Window classes: registered per (name, instance), names compared without case, one atom a name.
#include <strings.h>

#include <list>

#include "window_manager_internal.h"

namespace {

// Keeps the table of registered window classes and answers lookups by name or atom. Registration
// checks the request, looks for a clash with findClass, gets an atom from atomFor and appends the
// class; CreateWindowExA later finds it through the same findClass. The helpers and findClass take
// no lock themselves, so their callers hold wmMutex, a plain std::mutex that must not be locked
// twice by one thread.
struct ClassTable {
    std::list<WindowClass> classes;              // std::list: windows keep pointers into it
    std::vector<std::string> atomNames;          // atom 0xC000 + i names atomNames[i]
};

ClassTable& classTable() {
    static ClassTable* table = new ClassTable;   // never destroyed: threads may outlive statics
    return *table;
}

constexpr ATOM firstStringAtom = 0xC000;

// An integer atom rides in the pointer itself, as MAKEINTATOM makes it.
bool isIntegerAtom(LPCSTR name) { return (reinterpret_cast<uintptr_t>(name) >> 16) == 0; }

// Names are not removed when a class is unregistered, so an index, and with it the atom, stays
// bound to its name. The second distinct name gets 0xC001, and a name differing only in case gets
// that atom again.
ATOM atomFor(const std::string& name) {
    auto& names = classTable().atomNames;
    for (size_t i = 0; i < names.size(); i++)
        if (strcasecmp(names[i].c_str(), name.c_str()) == 0) return ATOM(firstStringAtom + i);
    // Atoms must fit in 16 bits, which leaves 0x4000 (16384) names; 0 tells the caller the table
    // is full.
    if (names.size() >= 0x10000 - firstStringAtom) return 0;
    names.push_back(name);
    return ATOM(firstStringAtom + names.size() - 1);
}

bool nameMatches(const WindowClass& windowClass, LPCSTR nameOrAtom) {
    if (isIntegerAtom(nameOrAtom)) return windowClass.atom == ATOM(reinterpret_cast<uintptr_t>(nameOrAtom));
    return strcasecmp(windowClass.name.c_str(), nameOrAtom) == 0;
}

}  // namespace

// An exact instance match wins at once. Failing that, the last matching CS_GLOBALCLASS entry
// serves any instance, and a null instance otherwise takes the first match registered.
WindowClass* findClass(LPCSTR nameOrAtom, HINSTANCE instance) {
    if (!nameOrAtom) return nullptr;
    WindowClass* global = nullptr;
    WindowClass* any = nullptr;
    for (WindowClass& windowClass : classTable().classes) {
        if (!nameMatches(windowClass, nameOrAtom)) continue;
        if (windowClass.instance == instance) return &windowClass;
        if (windowClass.style & CS_GLOBALCLASS) global = &windowClass;
        if (!any) any = &windowClass;
    }
    if (global) return global;
    return instance ? nullptr : any;
}

extern "C" ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
    DWORD faultError;
    if (takeFault(W32SIM_FAULT_REGISTER_CLASS, &faultError)) {
        SetLastError(faultError);
        return 0;
    }
    if (!wc || !wc->lpszClassName || isIntegerAtom(wc->lpszClassName) || !wc->lpszClassName[0] ||
        wc->cbClsExtra < 0 || wc->cbWndExtra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WmLock lock(wmMutex());
    if (findClass(wc->lpszClassName, wc->hInstance)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    ATOM atom = atomFor(wc->lpszClassName);
    if (!atom) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    classTable().classes.push_back(WindowClass{wc->lpszClassName, atom, wc->hInstance, wc->style,
                                               wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra,
                                               wc->hbrBackground, 0});
    return atom;
}

extern "C" BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance) {
    WmLock lock(wmMutex());
    WindowClass* windowClass = findClass(lpClassName, hInstance);
    if (!windowClass) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Each window holds a raw pointer to its class, so erasing one still in use would leave that
    // pointer dangling.
    if (windowClass->windowCount > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    // Compared by address, so a class of the same name under another instance stays.
    classTable().classes.remove_if([&](const WindowClass& c) { return &c == windowClass; });
    return TRUE;
}

extern "C" int w32simClassCount(void) {
    WmLock lock(wmMutex());
    return int(classTable().classes.size());
}
