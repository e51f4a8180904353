// The shared runtime every page loads first: the utility style sheet with the design tokens.
import '../styles/look.css';
