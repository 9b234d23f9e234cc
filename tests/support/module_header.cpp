// The built module's file and module 0 from its header. No Win32 call here, so a host that
// loads the module another way (dlopen, with a recording platform in front) takes this alone.
#include "module_loading.h"

const char* builtModulePath(void) { return VIS_VRTH_FILE; }

std::string builtModuleFolder(void)
{
    std::string path = VIS_VRTH_FILE;
    return path.substr(0, path.rfind('/'));
}

std::string takeModule(VisGetHeaderFn getHeader, VisHeader** header, VisModule** module)
{
    *header = nullptr;
    *module = nullptr;
    if (!getHeader)
        return "the module exports no " VIS_GET_HEADER_NAME;
    *header = getHeader();
    if (!*header || !(*header)->moduleByIndex)
        return "the header or its moduleByIndex is null";
    *module = (*header)->moduleByIndex(0);
    if (!*module)
        return "moduleByIndex(0) gave null";
    return "";
}
