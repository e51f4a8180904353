// Placeholder until this page is built; it already talks to the cloud through the account module.
import '../../lib/account.js';
import { mountPlaceholder } from '../placeholder.jsx';

mountPlaceholder('focus');
