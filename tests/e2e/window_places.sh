# Where the parts of the program's window are, for the end-to-end tests and the benchmarks: in pixels of
# the window's client area from its top-left corner, as the stored window description lays them out.
# Sourced by lib.sh; every script finds the window's parts here.

# The window's fixed outer size, frame and title bar included.
window_width=300
window_height=520
# The START/STOP button (80,424, 120x30): its middle, where a click goes, and a pixel of its face, green
# in the START look and red in the STOP look.
button_x=140
button_y=439
button_face_x=84
button_face_y=438
# The list of the exercise's length (160,368, 41x21): a point on its field.
length_list_x=180
length_list_y=378
