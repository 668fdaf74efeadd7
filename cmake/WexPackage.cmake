# `cpack -G DEB` in a build folder makes a Debian package of what `cmake --install` installs,
# under /usr. Installing it registers the component machine-wide (comrt's system registry), and
# removing it takes that registration away again.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wexmoor)
set(CPACK_PACKAGE_VENDOR "Wexmoor")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Folder watcher component with a COM-style automation interface")
set(CPACK_PACKAGE_DESCRIPTION
    "Wexmoor reports every new or changed file of watched folders, once, with its complete state. The package holds the component, the comrt runtime with its headers and the comreg tool, the command-line client wexwatch and the sample client wexmoor-sample.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Wexmoor developers <wexmoor@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The default build keeps debugging information for developers; a package installs without it.
set(CPACK_STRIP_FILES ON)
# The Depends line comes from the libraries the installed programs link, as dpkg-shlibdeps reads
# them; the shlibs file and the ldconfig trigger come with the shared library the package holds.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_LIST_DIR}/deb/postinst;${CMAKE_CURRENT_LIST_DIR}/deb/prerm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
