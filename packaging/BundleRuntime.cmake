# Run at install time: copies into the release's folder the shared libraries that the program and
# the platform plugin need and that a plain desktop may lack, each as a plain file under its soname
# (a copy through a file system without symbolic links stays whole), and beside them the licence
# texts of the Debian packages they come from, with a list of those packages and their versions.
#
# Set by the install rules: PROGRAM (the built program), PLUGIN_SOURCE (Qt's platform plugin where Qt
# installed it), PLUGIN (that plugin as installed in the release), LIB_DIR and LICENSE_DIR (folders of
# the release; the last three relative to the install prefix).

# What every Debian or Ubuntu desktop of this generation has, and must be the machine's own: the C
# library and the compiler's runtime (a copy older than the machine's would break its graphics
# drivers, loaded into the same process), the graphics driver dispatch, the X11 and xcb core libraries
# of the X server's protocol, and the libraries of the desktop itself (fonts and their configuration,
# GLib, D-Bus, compression). The rest is shipped.
set(system_libraries
    "^ld-linux" "^libc\\.so" "^libm\\.so" "^libdl\\.so" "^libpthread\\.so" "^librt\\.so"
    "^libresolv\\.so" "^libstdc\\+\\+\\.so" "^libgcc_s\\.so"
    "^libGL\\.so" "^libEGL\\.so" "^libGLX\\.so" "^libOpenGL\\.so" "^libGLdispatch\\.so"
    "^libX11\\.so" "^libX11-xcb\\.so" "^libXau\\.so" "^libXdmcp\\.so" "^libxcb\\.so"
    "^libxcb-(randr|render|shape|shm|sync|xfixes|xkb|glx|present|dri2|dri3|xinput)\\.so"
    "^libfontconfig\\.so" "^libfreetype\\.so" "^libharfbuzz\\.so" "^libgraphite2\\.so"
    "^libpng16\\.so" "^libz\\.so" "^libexpat\\.so" "^libbrotli(common|dec)\\.so"
    "^libglib-2\\.0\\.so" "^libpcre2-8\\.so" "^libdbus-1\\.so" "^libsystemd\\.so" "^libcap\\.so"
    "^libgcrypt\\.so" "^libgpg-error\\.so" "^libzstd\\.so" "^liblzma\\.so" "^liblz4\\.so"
    "^libbsd\\.so" "^libmd\\.so" "^libuuid\\.so" "^libxkbcommon\\.so")

set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES "${PROGRAM}"
    MODULES "${root}/${PLUGIN}"
    RESOLVED_DEPENDENCIES_VAR shipped
    UNRESOLVED_DEPENDENCIES_VAR unresolved
    PRE_EXCLUDE_REGEXES ${system_libraries})
if(unresolved)
    message(FATAL_ERROR "The release cannot be made: these libraries were not found: ${unresolved}")
endif()

# The Debian package of an installed file, and the package's version. The file may be registered
# under /usr or not, and under the name of a link to it.
function(debian_package file package_var version_var)
    get_filename_component(real "${file}" REALPATH)
    set(candidates "${file}" "${real}")
    foreach(f "${file}" "${real}")
        if(f MATCHES "^/usr(/.*)")
            list(APPEND candidates "${CMAKE_MATCH_1}")
        else()
            list(APPEND candidates "/usr${f}")
        endif()
    endforeach()
    foreach(candidate IN LISTS candidates)
        execute_process(COMMAND dpkg-query -S "${candidate}"
            OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(status EQUAL 0 AND owner MATCHES "^([^:, ]+)")
            set(package "${CMAKE_MATCH_1}")
            execute_process(COMMAND dpkg-query -W "-f=\${Version}" "${package}"
                OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
            set(${package_var} "${package}" PARENT_SCOPE)
            set(${version_var} "${version}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "The release cannot be made: no Debian package holds ${file}, so its licence "
                        "is unknown")
endfunction()

set(licenses "${root}/${LICENSE_DIR}")
set(packages_text "")
set(packages "")
# Every library, copied, and with the plugin (installed already) its package in the list.
list(APPEND shipped "${PLUGIN_SOURCE}")
list(SORT shipped)
foreach(library IN LISTS shipped)
    get_filename_component(name "${library}" NAME)
    get_filename_component(real "${library}" REALPATH)
    if(NOT library STREQUAL PLUGIN_SOURCE)
        file(INSTALL "${real}" DESTINATION "${root}/${LIB_DIR}" RENAME "${name}")
    endif()
    debian_package("${library}" package version)
    string(APPEND packages_text "${name}\t${package}\t${version}\n")
    list(APPEND packages "${package}")
endforeach()
list(REMOVE_DUPLICATES packages)

# Each package's copyright file, and the full texts of the common licences that they name by path
# (Debian's copyright files refer to /usr/share/common-licenses/ for the GPL and LGPL texts).
set(common "")
foreach(package IN LISTS packages)
    set(copyright "/usr/share/doc/${package}/copyright")
    if(NOT EXISTS "${copyright}")
        message(FATAL_ERROR "The release cannot be made: ${copyright} is missing")
    endif()
    file(INSTALL "${copyright}" DESTINATION "${licenses}/${package}")
    file(STRINGS "${copyright}" mentions REGEX "/usr/share/common-licenses/[A-Za-z0-9.+-]+")
    foreach(line IN LISTS mentions)
        string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+-]" texts "${line}")
        list(APPEND common ${texts})
    endforeach()
endforeach()
list(REMOVE_DUPLICATES common)
foreach(text IN LISTS common)
    if(EXISTS "${text}")
        get_filename_component(real "${text}" REALPATH)
        get_filename_component(name "${text}" NAME)
        file(INSTALL "${real}" DESTINATION "${licenses}/common-licenses" RENAME "${name}")
    endif()
endforeach()
file(WRITE "${licenses}/PACKAGES.txt"
    "Each file of the release that comes from Debian, the Debian package it comes from and the\n"
    "package's version (file, package, version; separated by tabs). The source of each package is\n"
    "available from Debian (https://sources.debian.org/, or apt-get source PACKAGE=VERSION).\n\n"
    "${packages_text}")
