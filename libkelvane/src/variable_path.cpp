// variable_path: finding a group or a variable by its path.
#include <kelvane/variable_path.h>

#include <netcdf.h>

#include <vector>

namespace kelvane {
namespace {

using Fault = VariablePathError::Fault;

// The path without one leading "/": the form that messages name and that is split.
std::string withoutLeadingSlash(const std::string &path)
{
    return !path.empty() && path[0] == '/' ? path.substr(1) : path;
}

[[noreturn]] void refuse(const char *what, const std::string &path, const char *why)
{
    throw VariablePathError(Fault::Malformed, std::string("no ") + what + " at the path \"" + path + "\": " + why);
}

// Refuses what no path may hold: a NUL (netCDF would read a shorter name) and an empty name.
void checkNames(const char *what, const std::string &path, const std::string &names)
{
    if (path.find('\0') != std::string::npos)
        throw VariablePathError(Fault::Malformed, std::string("no ") + what + " at a path holding a NUL character");
    if (names.empty()) return;
    if (names[0] == '/' || names.find("//") != std::string::npos)
        refuse(what, path, "it has an empty name (a doubled \"/\")");
}

// The names of `relative` ("a/b/c": no empty name), outermost first; none for "".
std::vector<std::string> namesOf(const std::string &relative)
{
    std::vector<std::string> names;
    for (std::size_t begin = 0; begin < relative.size();) {
        std::size_t end = relative.find('/', begin);
        if (end == std::string::npos) end = relative.size();
        names.push_back(relative.substr(begin, end - begin));
        begin = end + 1;
    }
    return names;
}

// Walks down from `ncid` along the names of `relative`; `forVariable` completes the message.
int walkGroups(int ncid, const std::string &relative, const std::string &forVariable)
{
    int group = ncid;
    std::string walked;
    for (const std::string &name : namesOf(relative)) {
        walked += (walked.empty() ? "" : "/") + name;
        if (nc_inq_grp_ncid(group, name.c_str(), &group) != NC_NOERR)
            throw VariablePathError(Fault::NoGroup, "no group " + walked + forVariable);
    }
    return group;
}

} // namespace

VariablePathError::VariablePathError(Fault fault, const std::string &message) : Error(message), fault_(fault) {}

VariablePath parseVariablePath(const std::string &path)
{
    const std::string relative = withoutLeadingSlash(path);
    checkNames("variable", path, relative);
    if (relative.empty()) refuse("variable", path, path.empty() ? "it is empty" : "it names no variable");
    if (relative.back() == '/') refuse("variable", path, "it ends with \"/\" (a variable path ends with a name)");
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string::npos) return {std::string(), relative};
    return {relative.substr(0, slash), relative.substr(slash + 1)};
}

int findGroup(int ncid, const std::string &path)
{
    std::string relative = withoutLeadingSlash(path);
    checkNames("group", path, relative);
    if (!relative.empty() && relative.back() == '/') relative.pop_back();
    return walkGroups(ncid, relative, "");
}

VariableRef findVariable(int ncid, const std::string &path)
{
    const VariablePath parts = parseVariablePath(path);
    const std::string relative = parts.group.empty() ? parts.name : parts.group + "/" + parts.name;
    VariableRef found{walkGroups(ncid, parts.group, " (for variable " + relative + ")"), -1, "/" + relative};
    if (nc_inq_varid(found.grpid, parts.name.c_str(), &found.varid) == NC_NOERR) return found;
    int group = -1;
    const bool isGroup = nc_inq_grp_ncid(found.grpid, parts.name.c_str(), &group) == NC_NOERR;
    throw VariablePathError(Fault::NoVariable,
                            "no variable " + relative + (isGroup ? ": " + relative + " is a group" : ""));
}

} // namespace kelvane
