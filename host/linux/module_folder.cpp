// The private module folder: the module copied (or hard-linked), the files beside it linked, the user's pictures made into textures.
#include "module_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fault_point.h"
#include "host_status.h"

static std::string folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

static std::string nameOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

static std::string absolute(const std::string& path)
{
    char resolved[4096];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

static bool copyWhole(const std::string& from, const std::string& to)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    bool ok = out >= 0;
    char buffer[65536];
    while (ok) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            done += w;
        }
    }
    close(in);
    if (out >= 0 && close(out) != 0) ok = false;
    return ok;
}

// The module finds its textures beside the file its loader names, which is the link's own path
// for a hard link and the target's for a symbolic one: the module itself is hard-linked where
// the file system allows, else copied.
static bool placeModule(const std::string& module, const std::string& to)
{
    return (!faultPoint("pictures.link") && link(module.c_str(), to.c_str()) == 0) || copyWhole(module, to);
}

// Everything else beside the module (its platform libraries, the module's own textures) is
// linked: the loader finds the libraries by the copy's own folder ($ORIGIN), and a texture the
// user gave no picture for stays the module's own.
static bool linkNeighbours(const std::string& moduleFolder, const std::string& moduleName, const std::string& to)
{
    DIR* dir = opendir(moduleFolder.c_str());
    if (!dir) return false;
    bool ok = true;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || name == moduleName) continue;
        std::string from = moduleFolder + "/" + name;
        struct stat st;
        if (stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        bool library = name.compare(0, 3, "lib") == 0 && name.find(".so") != std::string::npos;
        bool texture = name == SPHERE_TEXTURE || name == SKY_TEXTURE;
        if ((library || texture) && symlink(from.c_str(), (to + "/" + name).c_str()) != 0) ok = false;
    }
    closedir(dir);
    return ok;
}

static void removeFolder(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (dir) {
        while (dirent* entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                unlink((folder + "/" + entry->d_name).c_str());
        }
        closedir(dir);
    }
    rmdir(folder.c_str());
}

static bool writeTexture(const std::string& path, const Image& image, std::string* reason)
{
    std::vector<uint8_t> bytes;
    if (!encodeModuleTexture(image, &bytes)) {
        *reason = "cannot make it into a texture";
        return false;
    }
    unlink(path.c_str());   // the link to the module's own
    return writeFileAtomic(path, bytes.data(), bytes.size(), reason);
}

void moduleFolderMake(ModuleFolder* folder, const char* modulePath, ModulePicture* pictures, int count)
{
    folder->folder.clear();
    folder->modulePath = modulePath;
    bool any = false;
    for (int i = 0; i < count; i++) any = any || (pictures[i].given && pictures[i].image.width > 0);
    // A module that is not there is the run's to report, as without pictures.
    if (!any || access(modulePath, R_OK) != 0) return;

    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/vorthane-pictures-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (faultPoint("pictures.folder") || !mkdtemp(name.data())) {
        hostWarning("cannot make a private folder for the pictures under %s (%s); the module keeps its own textures "
                    "(set TMPDIR to a folder that can be written)",
                    base && base[0] ? base : "/tmp", strerror(errno));
        return;
    }
    std::string made = name.data();
    std::string module = absolute(modulePath);
    std::string staged = made + "/" + nameOf(module);
    if (!placeModule(module, staged) || !linkNeighbours(folderOf(module), nameOf(module), made)) {
        hostWarning("cannot copy the module %s into %s (%s); the module keeps its own textures", module.c_str(),
                    made.c_str(), strerror(errno));
        removeFolder(made);
        return;
    }
    folder->folder = made;
    folder->modulePath = staged;
    for (int i = 0; i < count; i++) {
        ModulePicture* picture = &pictures[i];
        if (!picture->given || picture->image.width == 0) continue;
        std::string reason;
        if (!writeTexture(made + "/" + picture->texture, picture->image, &reason)) {
            hostWarning("%s: %s; the module keeps its own texture", picture->what.c_str(), reason.c_str());
            // Its own again, as if no picture had been asked for.
            unlink((made + "/" + picture->texture).c_str());
            std::string own = folderOf(module) + "/" + picture->texture;
            if (access(own.c_str(), R_OK) == 0) symlink(own.c_str(), (made + "/" + picture->texture).c_str());
        }
    }
}

void moduleFolderRemove(ModuleFolder* folder)
{
    if (!folder->folder.empty()) removeFolder(folder->folder);
    folder->folder.clear();
}
