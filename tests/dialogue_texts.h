/*
 * Builds the expected prompts and reports from which the dialogue tests assemble a whole
 * transcript by concatenation, in the order a run asks its questions. Fixed prompts are constants,
 * and those that depend on the grid are functions taking the values to show. Each text carries its
 * own leading line breaks and mostly ends without one, so pieces can be joined with nothing
 * between them. The comparison is byte for byte, so trailing spaces and tabs count too.
 */
#pragma once
// The program's own texts, as a user sees them, for comparing whole transcripts.
#include <string>

namespace karven::texts {

inline std::string banner()
{
    // The frame is 62 characters wide: a star, 60 columns and a star. Each text line must fill
    // those 60: 24 + 6 + 30 for the title, 41 + 14 + 5 and 38 + 15 + 7 for the two below.
    const std::string stars(62, '*');
    const std::string blank = "\n\t*" + std::string(60, ' ') + "*";
    return "\n\n\t" + stars + blank + "\n\t*" + std::string(24, ' ') + "KARVEN" + std::string(30, ' ') + "*" + blank +
           blank + blank + blank + "\n\t*" + std::string(41, ' ') + "karven project" + std::string(5, ' ') + "*" +
           "\n\t*" + std::string(38, ' ') + "(December 2026)" + std::string(7, ' ') + "*" + blank + "\n\t" + stars +
           "\n\n\tThis algorithm concerns the supervised elimination of pits " +
           "\n\tin Digital Elevation Models, especially LiDAR DEM.";
}

inline const std::string folder_question = "\n\n\tName of the File Folder located in the Directory C:images ? ";
inline const std::string name_question = "\n\n\tName of Digital Elevation Model [DEM] (without any extension) ? ";
// Asked for the input and again for the output, so a full transcript holds it at least twice.
inline const std::string format_menu = "\n\n\tFormat Type :\n\t\t0 ====> ascii\n\t\t1 ====> raster\n\t\t";
inline const std::string type_menu = "\n\ttype of DEM raster :\n\t\t0 ====> 16 bits\n\t\t1 ====> 32 bits\n\t\t";

// Rows come first here, although the ascii header written by the program puts ncols first.
inline std::string size_report(int lines, int columns)
{
    return "\n\n\tTHE DEM HAS :  \n            " + std::to_string(lines) + " LINES\n        AND " +
           std::to_string(columns) + " COLUMNS\n";
}

// The limits are passed as text so that a test also fixes their six decimals, as in
// "-9999.000000".
inline std::string census(const std::string &min, const std::string &max, long count)
{
    return "\n\n\tTreatment\n\n\n\n\tAltitude value of the original DEM : \n\t\tMin = " + min + "   Max. = " + max +
           " \n\n\tnumber of pixels with min value = " + std::to_string(count) + " ";
}

inline const std::string repair_question =
    "\n\n\tDo you consider that negative values or values \n\tequal to 0 correspond to a pit ? ";
// Kept apart from the question because a refused answer brings back the options alone.
inline const std::string repair_options = "\n\n\t\t0 ====> yes\n\t\t1 ====> no\n\t\t";
inline const std::string pit_menu = "\n\n\tConditions of pit elimination :"
                                    "\n\t\t0 ====> considering that values <= 0 are pits"
                                    "\n\t\t1 ====> considering that only negative values are pits"
                                    "\n\t\t2 ====> defining a specific value for the pit\n\t\t";
inline const std::string pit_value_question = "\n\n\t\tPit value (decimal value) ? ";
inline const std::string lack_of_data = "\n\n\tThe minimum values that you are trying to eliminate "
                                        "\n\tdo not correspond to pits. "
                                        "\n\tThey result from a lack of data (projection when the DEM "
                                        "\n\tis created, absence of records when the drone operates, etc.)"
                                        "\n\n\tIn this case, use the aplication Void_Bridge_Estimator.exe ";

inline std::string output_name(const std::string &generic)
{
    return "\n\n\t0 -----> Use of the generic name " + generic + " ? \n\t1 -----> Creation of a new File ? \n\t";
}
// Printed once, before output_name, which alone is repeated after a refused answer.
inline const std::string output_heading =
    "\n\n\tDigital Elevation Model repaired\n\n\tName of the output Digital Elevation Model [DEM] : ";
inline const std::string new_name_question = "\n\n\tName of the resulting DEM (without any extension) ? ";
inline const std::string pixel_size_question = "\n\n\tPixel Size (decimal value in meters) ? ";

inline std::string output_range(const std::string &min, const std::string &max)
{
    return "\n\n\tModified dynamic scale : \n\t\tMin. = " + min + "\n\t\tMax. = " + max + " ";
}
// Each step up the menu multiplies a metre value by ten: 1.234 is 1234 under choice 3.
inline const std::string output_unit_menu = "\n\n\tDynamic hypsometric scale out :\n\t\t0 ====> in meters"
                                            "\n\t\t1 ====> in decimeters\n\t\t2 ====> in centimeters"
                                            "\n\t\t3 ====> in millimeters\n\t\t";
inline const std::string input_unit_menu = "\n\n\tAre these values\n\t\t0 ====> in meters"
                                           "\n\t\t1 ====> in decimeters\n\t\t2 ====> in centimeters"
                                           "\n\t\t3 ====> in millimeters\n\t\t";

// Takes integers, since a raster holds whole numbers in the unit chosen.
inline std::string input_range(int min, int max)
{
    return "\n\n\tHypsometric dynamic scale:\n\t\tMin = " + std::to_string(min) + "\n\t\tMax = " + std::to_string(max) +
           " ";
}

// One prompt for two answers, X first and then Y.
inline const std::string utm_questions = "\n\n\tUTM Coordinates : \n\t\tX_min ? \t\tY_min ? ";

} // namespace karven::texts
