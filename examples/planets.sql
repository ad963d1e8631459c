-- The demo table that scripts/browser.sh puts into its throwaway server
-- (and scripts/screenshot.sh into its own, for doc/browser.png).
CREATE TABLE planets (id int PRIMARY KEY, name text, kind text, moons int,
    radius_km numeric, note text);
INSERT INTO planets VALUES
    (1, 'Mercury', 'terrestrial', 0, 2439.7, NULL),
    (2, 'Venus', 'terrestrial', 0, 6051.8, ''),
    (3, 'Earth', 'terrestrial', 1, 6371.0, 'home'),
    (4, 'Mars', 'terrestrial', 2, 3389.5, 'the red planet'),
    (5, 'Jupiter', 'gas giant', 95, 69911, NULL),
    (6, 'Saturn', 'gas giant', 146, 58232, 'rings'),
    (7, 'Uranus', 'ice giant', 28, 25362, NULL),
    (8, 'Neptune', 'ice giant', 16, 24622, '');
