# `make package`: tamberlo_<version>_<arch>.deb through CPack's DEB generator. Library dependencies
# come from the binaries (dpkg-shlibdeps); what the programs load at run time without linking it
# (Qt's platform and image plugins, the fonts) is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tamberlo)
set(CPACK_PACKAGE_VERSION ${TAMBERLO_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tamberlo developers")
set(CPACK_PACKAGE_CONTACT "The Tamberlo developers <packages@tamberlo.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "virtual camera that shows prepared pictures in video calls")
# CPack writes the synopsis line and indents the rest; an empty line becomes the paragraph mark.
set(CPACK_PACKAGE_DESCRIPTION "Tamberlo shows prepared pictures instead of, or between, live camera pictures:
still pictures with captions, captions alone, or short recorded video loops.
Prepare the next picture while another is on air, switch at once or with a
one-second cross-fade, keep a library of saved cards, and record seamless
loops and stills from a webcam.

Video-call applications see Tamberlo as a camera through a V4L2 loopback
device or PipeWire. The camera extension runs as a systemd user service.
The package sets the loopback device up to be loaded at boot (with
v4l2loopback-dkms installed); updates take effect once no call uses the
camera.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tamberlo.org)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6, fonts-inter | fonts-dejavu-core")
# qt6-translations-l10n: Qt's own words (the standard dialog buttons) in the user's language.
# v4l2loopback-dkms: the device for applications that read only V4L2 cameras; the package ships
# its options and its load at boot (lib/modprobe.d, lib/modules-load.d). pkexec (polkit): the
# camera setup row's button that loads it now, after the desktop's password prompt.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "qt6-image-formats-plugins, qt6-translations-l10n, pipewire, wireplumber, v4l2loopback-dkms, pkexec")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
