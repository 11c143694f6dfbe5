# Every dependency comes from Debian 12's packages (scripts/install-deps.sh).
find_package(ITK 5.2 REQUIRED COMPONENTS
  ITKCommon ITKIOImageBase ITKIOMeta ITKIONIFTI ITKIOTIFF ITKIOPNG
  ITKSmoothing ITKImageGrid ITKImageFilterBase ITKImageIntensity ITKThresholding
  ITKLabelVoting ITKMesh)
find_package(VTK 9.1 REQUIRED COMPONENTS
  CommonCore CommonDataModel CommonColor IOLegacy IOXML FiltersCore FiltersGeneral)
find_package(DCMTK REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(jsoncpp REQUIRED)
find_package(tinyxml2 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Svg Test)

# ITK targets carry their include folders; ITK_USE_FILE is not used so that
# the IO factories are registered explicitly by octlib.
